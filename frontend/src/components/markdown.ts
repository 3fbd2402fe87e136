// The compact Markdown of AI output: headings, "- " lists, paragraphs, **strong** and _emphasis_.

export type Inline = { kind: "text" | "strong" | "em"; text: string };
export type Block =
  | { kind: "h1" | "h2" | "h3"; inline: Inline[] }
  | { kind: "ul"; items: Inline[][] }
  | { kind: "p"; inline: Inline[] };

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  const re = /\*\*([^*]+)\*\*|_([^_]+)_/g;
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > last) out.push({ kind: "text", text: text.slice(last, m.index) });
    out.push(m[1] !== undefined ? { kind: "strong", text: m[1] } : { kind: "em", text: m[2] });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ kind: "text", text: text.slice(last) });
  return out;
}

function heading(line: string): Block | null {
  for (const [prefix, kind] of [["### ", "h3"], ["## ", "h2"], ["# ", "h1"]] as const)
    if (line.startsWith(prefix)) return { kind, inline: parseInline(line.slice(prefix.length)) };
  return null;
}

export function parseMarkdown(md: string): Block[] {
  const lines = md.replace(/\r\n/g, "\n").split("\n");
  const blocks: Block[] = [];
  let para: string[] = [];
  let list: Inline[][] = [];
  const flush = () => {
    if (para.length) blocks.push({ kind: "p", inline: parseInline(para.join(" ")) });
    if (list.length) blocks.push({ kind: "ul", items: list });
    para = [];
    list = [];
  };
  for (const line of lines) {
    if (line.trim() === "") {
      flush();
      continue;
    }
    const h = heading(line);
    if (h) {
      flush();
      blocks.push(h);
    } else if (line.startsWith("- ")) {
      if (para.length) flush();
      list.push(parseInline(line.slice(2)));
    } else {
      if (list.length) flush();
      para.push(line);
    }
  }
  flush();
  return blocks;
}

/** A one-line excerpt of Markdown as inline spans: its heading and list markers go, its emphasis stays. */
export function parseSnippet(text: string): Inline[] {
  const bare = text.replace(/(^|\n)\s*-\s+/g, "$1").replace(/(^|\s)#{1,6}\s+/g, "$1");
  return parseInline(bare.replace(/\s*\n\s*/g, " "));
}

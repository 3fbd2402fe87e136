import { Fragment } from "react";
import { parseMarkdown, type Inline } from "./markdown";

function Spans({ inline }: { inline: Inline[] }) {
  return (
    <>
      {inline.map((s, i) =>
        s.kind === "strong" ? <strong key={i}>{s.text}</strong> : s.kind === "em" ? <em key={i}>{s.text}</em> : <Fragment key={i}>{s.text}</Fragment>,
      )}
    </>
  );
}

export function MarkdownView({ markdown, mono = false }: { markdown: string; mono?: boolean }) {
  return (
    <div className={mono ? "markdown-view markdown-view--mono" : "markdown-view"}>
      {parseMarkdown(markdown).map((b, i) => {
        if (b.kind === "ul")
          return (
            <ul key={i}>
              {b.items.map((it, j) => (
                <li key={j}>
                  <Spans inline={it} />
                </li>
              ))}
            </ul>
          );
        const Tag = b.kind;
        return (
          <Tag key={i}>
            <Spans inline={b.inline} />
          </Tag>
        );
      })}
    </div>
  );
}

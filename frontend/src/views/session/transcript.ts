// The transcript Markdown read back into turns, and the rules that pick a turn or tint a speaker.

export interface TranscriptLine {
  stamp: string | null;
  speaker: string | null;
  side: "me" | "them" | null;
  text: string;
}

const TURN = /^(?:\[(\d{2}:\d{2}:\d{2})\]\s*)?(?:\*\*([^*]+?)\*\*|([^:]+?)):\s*(.*)$/;

export function parseTranscriptMarkdown(md: string | null | undefined): TranscriptLine[] {
  const out: TranscriptLine[] = [];
  for (const raw of (md ?? "").split("\n")) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    if (line.length >= 2 && line.startsWith("_") && line.endsWith("_")) continue;
    const m = TURN.exec(line);
    if (m) {
      const speaker = (m[2] ?? m[3]).trim();
      out.push({ stamp: m[1] ?? null, speaker, side: speaker === "Me" ? "me" : "them", text: m[4] });
    } else {
      out.push({ stamp: null, speaker: null, side: null, text: line });
    }
  }
  return out;
}

/** Consecutive lines of one speaker on one side become one turn; plain lines stay alone. */
export function mergeTurns(lines: TranscriptLine[]): TranscriptLine[] {
  const out: TranscriptLine[] = [];
  for (const l of lines) {
    const prev = out[out.length - 1];
    if (prev && prev.side && l.side && prev.side === l.side && prev.speaker === l.speaker) {
      out[out.length - 1] = { ...prev, text: `${prev.text} ${l.text}`.trim(), stamp: prev.stamp ?? l.stamp };
    } else {
      out.push({ ...l });
    }
  }
  return out;
}

export function stampSeconds(stamp: string): number {
  const [h, m, s] = stamp.split(":").map((p) => Number.parseInt(p, 10));
  const n = (v: number | undefined) => (v === undefined || Number.isNaN(v) ? 0 : v);
  return n(h) * 3600 + n(m) * 60 + n(s);
}

const TINTS = ["#F1E5D8", "#E5EDE2", "#E1E6F0", "#EFE0E8", "#E6EDEC", "#EEE3D4"];

/** A stable background for every speaker but "Me" and the nameless. */
export function speakerTint(name: string | null | undefined): string | null {
  if (!name || name === "Me") return null;
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return TINTS[h % TINTS.length];
}

/** The search words of a query: lowercased, quotes as spaces, split on white space. */
export function queryWords(query: string | null | undefined): string[] {
  return (query ?? "")
    .toLowerCase()
    .replace(/["']/g, " ")
    .split(/\s+/)
    .filter((w) => w !== "");
}

/** The turn a seek position or a query points at, or -1. */
export function focusTurn(turns: TranscriptLine[], seekMs: number | null | undefined, query: string | null | undefined): number {
  if (typeof seekMs === "number" && Number.isFinite(seekMs)) {
    const s = seekMs / 1000;
    let candidate = -1;
    for (let i = 0; i < turns.length; i++) {
      const st = turns[i].stamp;
      if (st === null) continue;
      if (stampSeconds(st) <= s) candidate = i;
      else break;
    }
    return candidate >= 0 ? candidate : turns.findIndex((t) => t.stamp !== null);
  }
  const words = queryWords(query);
  if (words.length === 0) return -1;
  return turns.findIndex((t) => {
    const text = t.text.toLowerCase();
    return words.some((w) => text.includes(w));
  });
}

/** The next (or previous) turn after `from` whose text holds the words, wrapping around; -1 when none. */
export function findTurn(turns: TranscriptLine[], text: string, from: number, backwards: boolean): number {
  const needle = text.toLowerCase();
  if (needle === "" || turns.length === 0) return -1;
  const n = turns.length;
  for (let k = 1; k <= n; k++) {
    const i = (((backwards ? from - k : from + k) % n) + n) % n;
    if (turns[i].text.toLowerCase().includes(needle)) return i;
  }
  return -1;
}

export function excerpt(text: string): string {
  return text.length > 90 ? `${text.slice(0, 90)}…` : text;
}

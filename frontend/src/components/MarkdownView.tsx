import { Fragment, type ReactNode } from "react";
import { parseMarkdown, type Inline } from "./markdown";

/** How a run of text is drawn: as itself, or with marks or links put in by the caller. Never as HTML. */
export type TextRenderer = (text: string) => ReactNode;
const plain: TextRenderer = (t) => t;

export function Spans({ inline, text = plain }: { inline: Inline[]; text?: TextRenderer }) {
  return (
    <>
      {inline.map((s, i) =>
        s.kind === "strong" ? <strong key={i}>{text(s.text)}</strong> : s.kind === "em" ? <em key={i}>{text(s.text)}</em> : <Fragment key={i}>{text(s.text)}</Fragment>,
      )}
    </>
  );
}

export function MarkdownView({ markdown, mono = false, text }: { markdown: string; mono?: boolean; text?: TextRenderer }) {
  return (
    <div className={mono ? "markdown-view markdown-view--mono" : "markdown-view"}>
      {parseMarkdown(markdown).map((b, i) => {
        if (b.kind === "ul")
          return (
            <ul key={i}>
              {b.items.map((it, j) => (
                <li key={j}>
                  <Spans inline={it} text={text} />
                </li>
              ))}
            </ul>
          );
        const Tag = b.kind;
        return (
          <Tag key={i}>
            <Spans inline={b.inline} text={text} />
          </Tag>
        );
      })}
    </div>
  );
}

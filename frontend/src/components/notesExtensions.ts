// The notes editor's extensions: the kit's standard set, tables, and the Markdown reader and writer
// with no raw HTML in either direction.
import { Node, type AnyExtension } from "@tiptap/core";
import { TableKit } from "@tiptap/extension-table";
import StarterKit from "@tiptap/starter-kit";
import { Markdown } from "tiptap-markdown";

// Text written back as typed: "<b>" stays "<b>" rather than becoming "&lt;b&gt;" (it is never read as HTML).
const PlainText = Node.create({
  name: "text",
  group: "inline",
  addStorage() {
    return {
      markdown: {
        serialize(state: { text: (t: string) => void }, node: { text: string }) {
          state.text(node.text);
        },
      },
    };
  },
});

const SAFE_LINK = /^(https?:|mailto:)/i;

export function notesExtensions(): AnyExtension[] {
  return [
    StarterKit.configure({
      text: false,
      link: {
        openOnClick: false,
        autolink: true,
        protocols: ["http", "https", "mailto"],
        isAllowedUri: (url) => SAFE_LINK.test(url.trim()),
      },
    }),
    PlainText,
    TableKit,
    Markdown.configure({
      html: false,
      linkify: true,
      breaks: true,
      tightLists: true,
      tightListClass: "tight",
      bulletListMarker: "-",
      transformPastedText: false,
      transformCopiedText: false,
    }),
  ];
}

/** The editor's Markdown (the extension keeps it in the editor's storage). */
export function editorMarkdown(editor: { storage: unknown }): string {
  return (editor.storage as { markdown: { getMarkdown: () => string } }).markdown.getMarkdown();
}

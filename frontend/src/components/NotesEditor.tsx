// The rich-text editor whose value is Markdown. It never saves by itself; outside values replace the
// document only while it is not focused, so a reload never disturbs typing.
import { EditorContent, useEditor } from "@tiptap/react";
import { useEffect, useRef, type MouseEvent } from "react";
import { editorMarkdown, notesExtensions } from "./notesExtensions";
import { openLink } from "../components/openLink";

/** Notes above this size open as read-only text: parsing them would freeze the page. */
export const NOTES_EDIT_LIMIT = 1024 * 1024;

export function tooLargeLine(bytes: number): string {
  return `These notes are too large to edit here (${(bytes / (1024 * 1024)).toFixed(1)} MB). They are kept as they are.`;
}

export const utf8Length = (s: string) => new TextEncoder().encode(s).length;

export interface NotesEditorProps {
  value: string;
  onChange: (markdown: string) => void;
  autofocus?: boolean;
  minHeight?: number;
}

export function NotesEditor({ value, onChange, autofocus = false, minHeight = 220 }: NotesEditorProps) {
  const changed = useRef(onChange);
  changed.current = onChange;
  // The Markdown the document holds, as given or as last reported. Comparing against it, not against
  // the document written out again, keeps large notes from being serialized on every outside value:
  // the serializer's cost grows with the square of the text (seconds for a few hundred KB).
  const known = useRef(value);
  const editor = useEditor({
    extensions: notesExtensions(),
    content: value,
    autofocus: autofocus ? "end" : false,
    immediatelyRender: true,
    // The editing surface is a text box; its name is what it edits.
    editorProps: { attributes: { "aria-label": "Notes" } },
    shouldRerenderOnTransaction: false,
    onUpdate: ({ editor: e }) => {
      known.current = editorMarkdown(e);
      changed.current(known.current);
    },
  });

  useEffect(() => {
    if (!editor || editor.isFocused || value === known.current) return;
    known.current = value;
    editor.commands.setContent(value, { emitUpdate: false });
  }, [editor, value]);

  // Links never navigate the window; Ctrl+click opens them outside (the shell takes http and https only).
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const a = (e.target as HTMLElement).closest?.("a");
    if (a) {
      e.preventDefault();
      const href = a.getAttribute("href") ?? "";
      if ((e.ctrlKey || e.metaKey) && /^https?:/i.test(href)) openLink(href);
      return;
    }
    if (editor && !editor.isFocused) editor.commands.focus();
  };

  return (
    <div className="md-editor" style={{ minHeight }} onClick={onClick}>
      <EditorContent editor={editor} />
    </div>
  );
}

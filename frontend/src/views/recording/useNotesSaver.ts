// The notebook's notes: every change is kept at once and saved 500 ms after the last one; a flush
// saves the pending text now (before pausing, finishing and when the view goes). A failed save
// says why in a notice.
import { useCallback, useEffect, useRef } from "react";
import { api } from "../../api/client";
import { failureCause } from "../../api/format";
import { showNotice } from "../../stores/notices";

export const NOTES_SAVE_MS = 500;

export interface NotesSaver {
  changed: (text: string) => void;
  flush: () => void;
}

export function useNotesSaver(sessionId: string | null): NotesSaver {
  const pending = useRef<{ text: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const session = useRef(sessionId);
  session.current = sessionId;

  const flush = useCallback(() => {
    const p = pending.current;
    pending.current = null;
    if (!p) return;
    clearTimeout(p.timer);
    if (session.current)
      api
        .sessionNotesSave(session.current, p.text)
        .catch((e) => showNotice({ id: "notebook-notes-save", severity: "error", title: "Couldn't save the notes", body: failureCause(e) }));
  }, []);

  const changed = useCallback(
    (text: string) => {
      if (!session.current) return;
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = { text, timer: setTimeout(flush, NOTES_SAVE_MS) };
    },
    [flush],
  );

  useEffect(() => flush, [flush]);
  return { changed, flush };
}

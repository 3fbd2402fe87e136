// The Notes tab: the meeting's notes, loaded the first time the tab shows and kept while the view
// lives, so a tab switch keeps an unsaved edit.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { api } from "../../api/client";
import { errorText, failureCause } from "../../api/format";
import { NOTES_EDIT_LIMIT, NotesEditor, tooLargeLine, utf8Length } from "../../components/NotesEditor";
import { showNotice } from "../../stores/notices";

export interface SessionNotes {
  /** Null until loaded. */
  text: string | null;
  setText: (t: string) => void;
  /** Why the notes could not be read; no editor then, so a save cannot write over them. */
  loadError: string | null;
}

export function useSessionNotes(sessionId: string, shown: boolean): SessionNotes {
  const [text, setText] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  useEffect(() => {
    if (!shown || text !== null || loadError !== null) return;
    let live = true;
    api
      .sessionNotesLoad(sessionId)
      .then((n) => live && setText(typeof n === "string" ? n : ""))
      .catch((e) => {
        if (!live) return;
        setLoadError(failureCause(e));
        showNotice({ id: `session-notes:${sessionId}`, severity: "error", title: "Couldn't load this meeting's notes", body: failureCause(e) });
      });
    return () => {
      live = false;
    };
  }, [shown, text, loadError, sessionId]);
  return { text, setText, loadError };
}

export function NotesTab(p: { id: string; notes: SessionNotes; error: ReactNode; onError: (e: string | null) => void }) {
  const text = p.notes.text ?? "";
  const size = useMemo(() => utf8Length(text), [text]);
  if (p.notes.loadError !== null)
    return (
      <div className="notes-tab">
        <p className="session-error">Couldn't load the notes: {p.notes.loadError}</p>
      </div>
    );
  if (p.notes.text !== null && size > NOTES_EDIT_LIMIT)
    return (
      <div className="notes-tab">
        <p className="meta">{tooLargeLine(size)}</p>
        <pre className="notes-readonly">{text}</pre>
      </div>
    );
  return (
    <div className="notes-tab">
      {p.notes.text === null ? <p className="meta">Loading…</p> : <NotesEditor value={text} onChange={p.notes.setText} minHeight={260} />}
      <div className="summary-actions">
        <button
          className="btn btn--primary"
          disabled={p.notes.text === null}
          onClick={() =>
            void api.sessionNotesSave(p.id, text).then(
              () => p.onError(null),
              (e) => p.onError(errorText(e)),
            )
          }
        >
          Save notes
        </button>
        {p.error}
      </div>
    </div>
  );
}

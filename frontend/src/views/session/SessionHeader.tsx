// The session's header: the recorded date and time and the title, each edited in place, with the
// actions menu beside the title.
import { useState, type ReactNode } from "react";
import { formatFullDateTime } from "../library/libraryLogic";
import { dateEditResult, dateFields, metaText, type ManifestLike, type RecordingMark } from "./sessionLogic";

interface DateEdit {
  initial: { date: string; time: string };
  date: string;
  time: string;
}

export interface SessionHeaderProps {
  sessionId: string;
  manifest: ManifestLike | undefined;
  created: number | null;
  title: string;
  hasSummary: boolean;
  mark: RecordingMark;
  /** Saves a new title; blank clears it. */
  onTitle: (title: string) => Promise<void>;
  onCreated: (unixSeconds: number) => Promise<void>;
  actions: ReactNode;
}

export function SessionHeader(p: SessionHeaderProps) {
  const [titleEdit, setTitleEdit] = useState<string | null>(null);
  const [dateEdit, setDateEdit] = useState<DateEdit | null>(null);
  const { created } = p;

  const saveTitle = async (text: string) => {
    setTitleEdit(null);
    await p.onTitle(text.trim());
  };

  const saveDate = async () => {
    const e = dateEdit;
    setDateEdit(null);
    if (!e || created === null) return;
    const next = dateEditResult(created, e.initial, { date: e.date, time: e.time });
    if (next !== null) await p.onCreated(next);
  };

  return (
    <>
      <div className="summary-pane__eyebrow">
        {dateEdit ? (
          <span className="date-edit" onKeyDown={(e) => (e.key === "Enter" ? void saveDate() : e.key === "Escape" ? setDateEdit(null) : undefined)}>
            <input type="date" aria-label="Recording date" value={dateEdit.date} onChange={(e) => setDateEdit({ ...dateEdit, date: e.target.value })} />
            <input type="time" aria-label="Recording time" value={dateEdit.time} onChange={(e) => setDateEdit({ ...dateEdit, time: e.target.value })} />
            <button className="btn btn--small" onClick={() => void saveDate()}>
              Save
            </button>
            <button className="btn btn--small" onClick={() => setDateEdit(null)}>
              Cancel
            </button>
          </span>
        ) : (
          <button
            className="btn-link session-date"
            title="Click to change the recording date & time"
            onClick={() => {
              if (created === null) return;
              const f = dateFields(created);
              setDateEdit({ initial: f, ...f });
            }}
          >
            {created !== null ? formatFullDateTime(created) : "—"}
          </button>
        )}
        {" · "}
        <span className="session-meta">{metaText(p.sessionId, p.manifest, p.hasSummary, p.mark)}</span>
      </div>
      <div className="summary-pane__title-row">
        {titleEdit !== null ? (
          <input
            className="summary-pane__title session-title-input"
            autoFocus
            value={titleEdit}
            onChange={(e) => setTitleEdit(e.target.value)}
            onBlur={(e) => void saveTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") (e.target as HTMLInputElement).blur();
              else if (e.key === "Escape") setTitleEdit(null);
            }}
          />
        ) : (
          <h1 className="summary-pane__title" title="Click to rename" onClick={() => setTitleEdit(p.title)} style={{ flex: 1 }}>
            {p.title.trim() !== "" ? p.title : created !== null ? formatFullDateTime(created) : "—"}
          </h1>
        )}
        {p.actions}
      </div>
    </>
  );
}

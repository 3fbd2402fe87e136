// "+ Meeting": a meeting from notes, from an audio file made elsewhere, or both.
import { useRef, useState } from "react";
import { api, noNativeDialog, openFileDialog } from "../../api/client";
import { errorText } from "../../api/format";
import { TagToggle } from "../../components/tags/TagChip";
import { TagCombobox } from "../../components/tags/TagCombobox";
import type { Tag } from "../../stores/tags";
import { AUDIO_FILTER, fileNameOf, importTitle, parseSpeakers } from "./importLogic";
import { useEscapeKey } from "../../components/useEscapeKey";
import { useDialogFocus } from "../../components/useDialogFocus";

export interface ImportMeetingDialogProps {
  tags: Tag[];
  onClose: () => void;
  onCreated: (sessionId: string) => void | Promise<void>;
  onImported: (sessionId: string, title: string) => void | Promise<void>;
}

export function ImportMeetingDialog(p: ImportMeetingDialogProps) {
  const [title, setTitle] = useState("");
  const [notes, setNotes] = useState("");
  const [selected, setSelected] = useState<string[]>([]);
  const [offered, setOffered] = useState<Tag[]>(p.tags);
  const [audioPath, setAudioPath] = useState<string | null>(null);
  const [speakers, setSpeakers] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [noPicker, setNoPicker] = useState(false);
  useEscapeKey(busy ? null : p.onClose);
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(dialogRef);
  const [rough, setRough] = useState<{ sessionId: string; title: string; note: string } | null>(null);

  const canSubmit = !!audioPath || notes.trim() !== "";
  const toggle = (id: string) => setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));

  const choose = async () => {
    setNoPicker(false);
    try {
      const a = await openFileDialog({ multiple: false, filters: [AUDIO_FILTER] });
      if (typeof a === "string") setAudioPath(a);
      else setNoPicker(noNativeDialog(a));
    } catch {
      // A dialog that fails changes nothing.
    }
  };

  const submit = async () => {
    if (!audioPath && notes.trim() === "") {
      setError("Add notes or an audio file.");
      return;
    }
    setBusy(true);
    setError(null);
    const t = title.trim() === "" ? null : title.trim();
    try {
      if (audioPath) {
        const a = await api.importAudioMeeting({
          title: t,
          notes_md: notes,
          tag_ids: selected,
          audio_path: audioPath,
          expected_speakers: parseSpeakers(speakers),
        });
        const shown = importTitle(title, audioPath);
        if (a.quality_ok) await p.onImported(a.session_id, shown);
        else {
          setRough({ sessionId: a.session_id, title: shown, note: a.quality_note ?? "" });
          setBusy(false);
        }
      } else {
        const id = await api.createNoteSession({ title: t, notes_md: notes, tag_ids: selected });
        await p.onCreated(id);
      }
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  if (rough)
    return (
      <div className="modal-backdrop" onClick={p.onClose}>
        <div className="modal" ref={dialogRef} role="dialog" aria-modal="true" style={{ width: "min(480px, 90vw)" }} onClick={(e) => e.stopPropagation()}>
          <h2 className="modal__title">Audio looks rough</h2>
          <p className="modal__body">{rough.note}.</p>
          <p className="modal__body">
            Tamsu can still transcribe it, but accuracy and speaker separation will be<strong> best-effort</strong>. Continue?
          </p>
          <div className="modal__actions">
            <button className="btn" onClick={p.onClose}>
              Cancel
            </button>
            <button className="btn btn--primary" onClick={() => void p.onImported(rough.sessionId, rough.title)}>
              Transcribe anyway
            </button>
          </div>
        </div>
      </div>
    );

  return (
    <div className="modal-backdrop" onClick={() => !busy && p.onClose()}>
      <div className="modal import-dialog" ref={dialogRef} role="dialog" aria-modal="true" style={{ width: "min(620px, 90vw)" }} onClick={(e) => e.stopPropagation()}>
        <h2 className="modal__title">New meeting</h2>
        <p className="meta">
          Add a meeting from notes, an audio file recorded elsewhere (a phone’s voice recorder, another app…), or both. Audio is transcribed, diarized, and summarized;
          notes and transcript fold into search + Q&amp;A.
        </p>
        <label className="field">
          <span>Title (optional)</span>
          <input autoFocus disabled={busy} placeholder="e.g. Vendor sync — pricing" value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <div className="field">
          <span>Audio file (optional)</span>
          <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
            <button className="btn" disabled={busy} onClick={() => void choose()}>
              {audioPath ? "Change…" : "Choose audio…"}
            </button>
            {audioPath && (
              <>
                <span className="import-dialog__file">{fileNameOf(audioPath)}</span>
                <button className="btn-link" title="Remove" disabled={busy} onClick={() => setAudioPath(null)}>
                  ✕
                </button>
              </>
            )}
          </div>
          {noPicker && (
            <span className="meta import-dialog__no-picker" role="status">
              This is a browser page, where Tamsu cannot open its file picker. Import audio from the Tamsu window; notes can be added here.
            </span>
          )}
        </div>
        {audioPath && (
          <label className="field">
            <span>Speakers</span>
            <input
              type="number"
              min={1}
              max={20}
              style={{ width: 120 }}
              placeholder="Auto-detect"
              disabled={busy}
              value={speakers}
              onChange={(e) => setSpeakers(e.target.value)}
            />
            <span className="meta">Set when you know how many people spoke; improves voice separation.</span>
          </label>
        )}
        <label className="field">
          <span>Notes {audioPath && "(optional)"}</span>
          <textarea
            className="import-dialog__notes"
            placeholder="Paste or type your meeting notes…"
            disabled={busy}
            value={notes}
            onChange={(e) => setNotes(e.target.value)}
          />
        </label>
        <div className="field">
          <span>Tags</span>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 6, alignItems: "center" }}>
            {offered.map((t) => (
              <TagToggle key={t.id} tag={t} on={selected.includes(t.id)} disabled={busy} onToggle={() => toggle(t.id)} />
            ))}
            <TagCombobox
              exclude={offered.map((t) => t.id)}
              disabled={busy}
              onPick={(t) => {
                setOffered((o) => (o.some((x) => x.id === t.id) ? o : [...o, t]));
                setSelected((s) => (s.includes(t.id) ? s : [...s, t.id]));
              }}
            />
          </div>
        </div>
        {error && <div className="modal__error">{error}</div>}
        <div className="modal__actions">
          <button className="btn" disabled={busy} onClick={p.onClose}>
            Cancel
          </button>
          <button className="btn btn--primary" disabled={busy || !canSubmit} onClick={() => void submit()}>
            {busy ? (audioPath ? "Importing…" : "Creating…") : audioPath ? "Import & transcribe" : "Create"}
          </button>
        </div>
      </div>
    </div>
  );
}

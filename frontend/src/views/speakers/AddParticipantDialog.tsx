// Adds a person by hand who was not found among the voices, for example an invitee of the meeting.
import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { sortVoiceprints, voiceprintOption, type Voiceprint } from "./speakersLogic";

export interface AddParticipantDialogProps {
  sessionId: string;
  initialName: string;
  onClose: () => void;
  onSaved: () => Promise<void> | void;
}

export function AddParticipantDialog({ sessionId, initialName, onClose, onSaved }: AddParticipantDialogProps) {
  const [name, setName] = useState(initialName);
  const [email, setEmail] = useState("");
  const [voiceprintId, setVoiceprintId] = useState("");
  const [voiceprints, setVoiceprints] = useState<Voiceprint[]>([]);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api
      .listVoiceprints()
      .then((l) => live && setVoiceprints(sortVoiceprints(l)))
      .catch(() => live && setVoiceprints([]));
    return () => {
      live = false;
    };
  }, []);

  const pick = (value: string) => {
    setVoiceprintId(value);
    const v = voiceprints.find((x) => x.id === value);
    if (!v) return;
    if (name.trim() === "") setName(v.display_name);
    if (email.trim() === "" && v.email) setEmail(v.email);
  };

  const add = async () => {
    if (name.trim() === "") {
      setError("Name is required.");
      return;
    }
    setAdding(true);
    setError(null);
    try {
      await api.addSessionSpeaker(sessionId, name.trim(), email.trim() === "" ? null : email.trim(), voiceprintId === "" ? null : voiceprintId);
      await onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAdding(false);
    }
  };

  return (
    <div className="modal-backdrop">
      <form
        className="modal add-participant"
        role="dialog"
        aria-modal="true"
        aria-label="Add participant"
        style={{ width: 360 }}
        onSubmit={(e) => e.preventDefault()}
        // Enter in a field adds, even with a blank name (which then says what is missing).
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.target as HTMLElement).tagName === "INPUT" && !adding) {
            e.preventDefault();
            void add();
          }
        }}
      >
        <h2 className="modal__title">Add participant</h2>
        <label className="field">
          <span>Match to existing voice (optional)</span>
          <select value={voiceprintId} disabled={adding} onChange={(e) => pick(e.target.value)}>
            <option value="">— none —</option>
            {voiceprints.map((v) => (
              <option key={v.id} value={v.id}>
                {voiceprintOption(v)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>Name</span>
          <input placeholder="e.g. Jane Doe" value={name} disabled={adding} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          <span>Email (optional)</span>
          <input type="email" placeholder="jane@example.com" value={email} disabled={adding} onChange={(e) => setEmail(e.target.value)} />
        </label>
        {error && <div className="modal__error">{error}</div>}
        <div className="modal__actions">
          <button type="button" className="btn" disabled={adding} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn--primary" disabled={adding || name.trim() === ""} onClick={() => void add()}>
            {adding ? "Adding…" : "Add"}
          </button>
        </div>
      </form>
    </div>
  );
}

// Adds a person by hand who was not found among the voices, for example an invitee of the meeting.
import { useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { PersonFields, useVoiceprints } from "./PersonFields";
import { useEscapeKey } from "../../components/useEscapeKey";
import { useDialogFocus } from "../../components/useDialogFocus";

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
  const known = useVoiceprints();
  const voiceprints = known.list ?? [];
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEscapeKey(adding ? null : onClose);
  const dialogRef = useRef<HTMLFormElement>(null);
  useDialogFocus(dialogRef);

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
        ref={dialogRef}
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
        <PersonFields
          matchLabel="Match to existing voice (optional)"
          match={voiceprintId}
          onMatch={pick}
          leading={<option value="">— none —</option>}
          voiceprints={voiceprints}
          voiceprintsFailure={known.failure}
          name={name}
          onName={setName}
          namePlaceholder="e.g. Jane Doe"
          email={email}
          onEmail={setEmail}
          emailPlaceholder="jane@example.com"
          disabled={adding}
        />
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

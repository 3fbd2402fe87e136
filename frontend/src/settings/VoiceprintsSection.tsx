// The "Voiceprints" section: known voices, renamed, deleted or matched again against past meetings, and
// this machine's diarizer.
import { useCallback, useEffect, useRef, useState } from "react";
import type { DiarizerStatus } from "../api/answers";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { askConfirm } from "../stores/confirm";
import { rematchSentence, sortVoiceprints, storedEmail, type VoiceprintRow } from "./voiceprints";
import { useEscapeKey } from "../components/useEscapeKey";
import { useDialogFocus } from "../components/useDialogFocus";

function RenameVoiceprintDialog({ row, onClose, onSaved }: { row: VoiceprintRow; onClose: () => void; onSaved: () => void }) {
  const [name, setName] = useState(row.display_name);
  const [email, setEmail] = useState(row.email ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await api.renameVoiceprint({ id: row.id, display_name: name, email: storedEmail(email) });
      onSaved();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  useEscapeKey(busy ? null : onClose);
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(dialogRef);
  return (
    <div className="modal-backdrop" onClick={() => !busy && onClose()}>
      <div className="modal voiceprint-rename" ref={dialogRef} role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2 className="modal__title">Rename voiceprint</h2>
        <label className="labeled-field">
          <div className="labeled-field__label">Name</div>
          <input ref={field} className="input voiceprint-rename__name" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="labeled-field">
          <div className="labeled-field__label">Email (optional)</div>
          <input type="email" className="input voiceprint-rename__email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        {error && <div className="modal__error">{error}</div>}
        <div className="modal__actions">
          <button className="btn" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button className="btn btn--primary" disabled={busy || name.trim() === ""} onClick={() => void save()}>
            {busy ? "Saving…" : "Save"}
          </button>
        </div>
      </div>
    </div>
  );
}

export function VoiceprintsSection() {
  const [status, setStatus] = useState<DiarizerStatus | null>(null);
  const [rows, setRows] = useState<VoiceprintRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<VoiceprintRow | null>(null);
  const [rematching, setRematching] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const load = useCallback(async () => {
    setError(null);
    try {
      const l = await api.listVoiceprints();
      setRows(sortVoiceprints(Array.isArray(l) ? l : []));
    } catch (e) {
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void load();
    api
      .diarizerStatus()
      .then((s) => setStatus(s))
      .catch((e) => setError(errorText(e)));
  }, [load]);

  const choose = async (choice: "kmeans" | "voxseg") => {
    try {
      setStatus(await api.setDiarizer(choice));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const rematch = async () => {
    setMessage(null);
    setError(null);
    setRematching(true);
    try {
      const r = await api.rematchAllSessions();
      setMessage(rematchSentence(r?.sessions_scanned ?? 0, r?.clusters_matched ?? 0));
      await load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRematching(false);
    }
  };
  const remove = async (row: VoiceprintRow) => {
    const ok = await askConfirm({
      title: `Delete voiceprint for ${row.display_name}?`,
      body: "Future meetings won't auto-label this person.",
      confirmLabel: "Delete",
      danger: true,
    });
    if (!ok) return;
    try {
      await api.deleteVoiceprint(row.id);
      await load();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="settings-section" data-section="Voiceprints">
      <h2 className="h1">Voiceprints</h2>
      <p className="set-group__hint">
        Voice embeddings Tamsu uses to recognize speakers across meetings. Enrolled from the participants tab when you label a speaker — the audio
        sample never leaves your machine. Voiceprints are biometric data; only enroll people you have permission to identify.
      </p>
      <div className="voiceprints__diarizer">
        <label>
          Diarizer:{" "}
          <select
            className="input voiceprints__choice"
            disabled={!status}
            value={status?.choice === "voxseg" ? "voxseg" : "kmeans"}
            onChange={(e) => void choose(e.target.value as "kmeans" | "voxseg")}
          >
            <option value="kmeans">k-means</option>
            <option value="voxseg">voxseg (neural, on this machine's processor; needs its model files)</option>
          </select>
        </label>
        {status && <span className="meta">Saved for {status.machine} only — each machine picks what its hardware can run.</span>}
      </div>
      {error && <p className="voiceprints__error">{error}</p>}
      {message && <p className="voiceprints__message">{message}</p>}
      {rows === null ? (
        <p className="meta">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="meta voiceprints__empty">No voiceprints yet. Open a recording, click a speaker chip, and check “Save voiceprint for future meetings.”</p>
      ) : (
        <>
          <button
            className="btn voiceprints__rematch"
            disabled={rematching}
            title="Re-scan every past meeting for known voiceprints and back-fill speaker labels."
            onClick={() => void rematch()}
          >
            {rematching ? "Scanning…" : "Rematch all sessions"}
          </button>
          <table className="voiceprints__table">
            <thead>
              <tr>
                <th>Name</th>
                <th>Email</th>
                <th>Sessions</th>
                <th>Samples</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.id} data-voiceprint={r.id}>
                  <td className="voiceprints__name">{r.display_name}</td>
                  <td className="voiceprints__email">{r.email ?? "—"}</td>
                  <td>{r.session_count}</td>
                  <td title="Voice samples in this person's gallery — more samples = more robust matching.">{r.sample_count}</td>
                  <td className="voiceprints__actions">
                    <button className="btn" onClick={() => setEditing(r)}>
                      Rename
                    </button>
                    <button className="btn btn--danger" onClick={() => void remove(r)}>
                      Delete
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      {editing && (
        <RenameVoiceprintDialog
          row={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
    </div>
  );
}

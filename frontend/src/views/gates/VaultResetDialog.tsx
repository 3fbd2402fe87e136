// Destroys a vault whose passphrase is forgotten; the meetings stay.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { resetConfirmed } from "./gateRules";
import { useSubmit } from "./useSubmit";
import { useEscapeKey } from "../../components/useEscapeKey";
import { useDialogFocus } from "../../components/useDialogFocus";

export function VaultResetDialog({ onCancel, onResetComplete }: { onCancel: () => void; onResetComplete: () => void }) {
  const [typed, setTyped] = useState("");
  const { busy, error, run } = useSubmit(() => api.resetVault(), onResetComplete);
  const field = useRef<HTMLInputElement>(null);
  const enabled = resetConfirmed(typed) && !busy;

  useEffect(() => field.current?.focus(), []);

  const confirm = () => {
    if (enabled) void run();
  };

  useEscapeKey(busy ? null : onCancel);

  const dialogRef = useRef<HTMLDivElement>(null);

  useDialogFocus(dialogRef);
  return (
    <div className="modal-backdrop" onClick={() => !busy && onCancel()}>
      <div className="modal vault-reset" ref={dialogRef} role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2 className="modal__title">There is no recovery.</h2>
        <p className="modal__body">
          Your encrypted API keys and webhook tokens are protected by your passphrase. We can't reset it — only destroy the vault and start over.
        </p>
        <p className="modal__body">
          Your meetings (recordings, transcripts, summaries, notes, tags) are <strong>not</strong> encrypted and will stay intact. You'll only need to
          re-enter your provider keys after the reset.
        </p>
        <label className="modal__typed">
          Type <code>RESET</code> to confirm:{" "}
          <input ref={field} type="text" placeholder="RESET" value={typed} disabled={busy} onChange={(e) => setTyped(e.target.value)} />
        </label>
        {error && <div className="modal__error">{error}</div>}
        <div className="modal__actions">
          <button className={enabled ? "btn btn--danger-confirm" : "btn"} disabled={!enabled} onClick={confirm}>
            {busy ? "Resetting…" : "Reset vault and start over"}
          </button>
          <button className="btn" disabled={busy} onClick={onCancel}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

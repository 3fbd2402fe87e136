import { useEffect, useRef, useState } from "react";
import { pendingConfirm, settleConfirm, subscribeConfirm, type ConfirmSpec } from "../stores/confirm";
import { useEscapeKey } from "./useEscapeKey";
import { useDialogFocus } from "./useDialogFocus";
import { messageOf } from "../api/format";

export interface ConfirmDialogProps extends ConfirmSpec {
  elevated?: boolean;
  busyLabel?: string;
  onCancel: () => void;
  onConfirm: () => unknown | Promise<unknown>;
}

export function ConfirmDialog(p: ConfirmDialogProps) {
  const cancelLabel = p.cancelLabel ?? "Cancel";
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const enabled = (!p.typedConfirm || typed === p.typedConfirm) && !busy;

  useEffect(() => {
    (p.typedConfirm ? inputRef.current : p.focusCancel ? (cancelRef.current ?? confirmRef.current) : confirmRef.current)?.focus();
  }, [p.typedConfirm, p.focusCancel]);

  const confirm = async () => {
    if (!enabled) return;
    setBusy(true);
    setError(null);
    try {
      await p.onConfirm();
    } catch (e) {
      setError(messageOf(e));
      setBusy(false);
    }
  };

  useEscapeKey(busy ? null : p.onCancel);

  const dialogRef = useRef<HTMLDivElement>(null);

  useDialogFocus(dialogRef);
  return (
    <div className="modal-backdrop" style={p.elevated ? { zIndex: 3000 } : undefined} onClick={() => !busy && p.onCancel()}>
      <div className="modal" ref={dialogRef} role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2 className="modal__title">{p.title}</h2>
        {p.body && <div className="modal__body">{p.body}</div>}
        {p.typedConfirm && (
          <label className="modal__typed">
            Type <code>{p.typedConfirm}</code> to confirm:{" "}
            <input
              ref={inputRef}
              type="text"
              style={{ width: 200 }}
              placeholder={p.typedConfirm}
              value={typed}
              disabled={busy}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => {
                // The word typed, Enter confirms as the button would.
                if (e.key === "Enter" && enabled) {
                  e.preventDefault();
                  void confirm();
                }
              }}
            />
          </label>
        )}
        {error && <div className="modal__error">{error}</div>}
        <div className="modal__actions">
          <button
            ref={confirmRef}
            className={`btn btn--primary${p.danger ? " btn--danger-confirm" : ""}`}
            disabled={!enabled}
            onClick={() => void confirm()}
          >
            {busy ? (p.busyLabel ?? "Working…") : (p.confirmLabel ?? "OK")}
          </button>
          {cancelLabel !== "" && (
            <button ref={cancelRef} className="btn" disabled={busy} onClick={p.onCancel}>
              {cancelLabel}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function ConfirmHost() {
  const [spec, setSpec] = useState(pendingConfirm());
  useEffect(() => subscribeConfirm(() => setSpec(pendingConfirm())), []);
  if (!spec) return null;
  return (
    <ConfirmDialog
      key={spec.title + String(spec.typedConfirm)}
      title={spec.title}
      body={spec.body}
      confirmLabel={spec.confirmLabel ?? "OK"}
      cancelLabel={spec.cancelLabel}
      danger={spec.danger}
      typedConfirm={spec.typedConfirm}
      focusCancel={spec.focusCancel}
      elevated
      onCancel={() => settleConfirm(false)}
      onConfirm={() => settleConfirm(true)}
    />
  );
}

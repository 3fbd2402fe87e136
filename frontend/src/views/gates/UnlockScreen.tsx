// The gate of a locked passphrase vault: the passphrase, or a reset that keeps the meetings.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import "../../styles/gates.css";
import { unlockErrorText } from "./gateRules";
import { VaultResetDialog } from "./VaultResetDialog";
import { ignoreBackgroundFailure } from "../../api/failures";

export function UnlockScreen({ onUnlocked }: { onUnlocked: () => void }) {
  const [pass, setPass] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [show, setShow] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [build, setBuild] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    field.current?.focus();
    let live = true;
    // The screen then shows no build line.
    void ignoreBackgroundFailure(
      api
        .buildInfo()
        .then((b) => {
          const sha = b?.sha;
          if (live && typeof sha === "string") setBuild(sha);
        }),
    );
    return () => {
      live = false;
    };
  }, []);

  const submit = async () => {
    if (busy || pass === "") return;
    setBusy(true);
    setError(null);
    try {
      await api.unlockVault(pass);
      onUnlocked();
    } catch (e) {
      setError(unlockErrorText(e));
      setPass("");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="gate gate--unlock unlock">
      <div className="hero-mark" />
      <h1 className="h1">
        Tamsu is <i>locked</i>.
      </h1>
      <div className="eyebrow">Remember · Recognize · Recall</div>
      <p className="lede">Enter your vault passphrase.</p>
      <div className="surface unlock__panel">
        <label className="unlock__label" htmlFor="unlock-pass">
          Passphrase
        </label>
        <input
          id="unlock-pass"
          ref={field}
          type={show ? "text" : "password"}
          value={pass}
          autoComplete="current-password"
          onChange={(e) => setPass(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void submit();
          }}
        />
        <label className="unlock__show">
          <input type="checkbox" checked={show} onChange={(e) => setShow(e.target.checked)} /> Show passphrase
        </label>
        <div className="unlock__actions">
          <button className="btn btn--primary" disabled={busy || pass === ""} onClick={() => void submit()}>
            {busy ? "Unlocking…" : "Unlock"}
          </button>
          <button className="btn-link unlock__forgot" disabled={busy} onClick={() => setResetOpen(true)}>
            Forgot passphrase?
          </button>
        </div>
        {error && <p className="gate__error">{error}</p>}
      </div>
      {build && <div className="unlock__build">build {build}</div>}
      {resetOpen && (
        <VaultResetDialog
          onCancel={() => setResetOpen(false)}
          onResetComplete={() => {
            setResetOpen(false);
            onUnlocked();
          }}
        />
      )}
    </div>
  );
}

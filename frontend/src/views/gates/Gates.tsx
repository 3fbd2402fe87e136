// Least forms of the start-up gates, enough to walk them; each calls back when done.
import { useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";

function useAction(fn: () => Promise<unknown>, done: () => void) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      await fn();
      done();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { error, busy, run };
}

export function TermsScreen({ onDone }: { onDone: () => void }) {
  const a = useAction(() => api.acceptEula(), onDone);
  return (
    <div className="hero gate gate--eula">
      <h1 className="h1">Terms of use</h1>
      <p className="lede">Tamsu records and processes meetings on this computer.</p>
      <button className="btn btn--primary" disabled={a.busy} onClick={() => void a.run()}>
        I agree
      </button>
      {a.error && <p className="hint gate__error">{a.error}</p>}
    </div>
  );
}

export function ConsentScreen({ onDone }: { onDone: () => void }) {
  const a = useAction(() => api.acceptConsent(), onDone);
  return (
    <div className="hero gate gate--consent">
      <h1 className="h1">Before you record</h1>
      <p className="lede">Tell the people in a meeting that it is recorded.</p>
      <button className="btn btn--primary" disabled={a.busy} onClick={() => void a.run()}>
        Continue
      </button>
      {a.error && <p className="hint gate__error">{a.error}</p>}
    </div>
  );
}

export function WelcomeScreen({ mode, onDone }: { mode: "first-run" | "reconfigure"; onDone: () => void }) {
  return (
    <div className="hero gate gate--welcome wizard-step" data-mode={mode}>
      <h1 className="h1">Set up Tamsu</h1>
      <p className="meta">The set-up wizard is not available in this version.</p>
      {mode === "reconfigure" && (
        <button className="btn" onClick={onDone}>
          Back to settings
        </button>
      )}
    </div>
  );
}

export function UnlockScreen({ onDone }: { onDone: () => void }) {
  const [pass, setPass] = useState("");
  const a = useAction(() => api.unlockVault(pass), onDone);
  return (
    <div className="hero gate gate--unlock">
      <div className="hero-mark" />
      <h1 className="h1">Unlock Tamsu</h1>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void a.run().finally(() => setPass(""));
        }}
      >
        <input type="password" aria-label="Passphrase" value={pass} onChange={(e) => setPass(e.target.value)} />{" "}
        <button className="btn btn--primary" disabled={a.busy || pass === ""}>
          Unlock
        </button>
      </form>
      {a.error && <p className="hint gate__error">{a.error}</p>}
    </div>
  );
}

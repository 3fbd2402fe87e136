// The vault's unlock mode: add, change or drop the passphrase, or lock the vault now.
import { useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { ignoreBackgroundFailure } from "../api/failures";
import { errorText } from "../api/format";
import { askConfirm } from "../stores/confirm";
import "../styles/gates.css";
import { addPassphraseError, changePassphraseError } from "../views/gates/gateRules";

type Kind = "machine" | "passphrase";
const SUCCESS_MS = 4000;

export function VaultSettings({ onLock }: { onLock: () => void }) {
  const [kind, setKind] = useState<Kind | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccessText] = useState<string | null>(null);
  const [form, setForm] = useState<"add" | "change" | null>(null);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    // The back end's own answer for a kind it cannot read: passphrase, the mode that asks more of the user.
    void ignoreBackgroundFailure(api.vaultKind(), "passphrase").then((k) => live && setKind(k === "machine" ? "machine" : "passphrase"));
    return () => {
      live = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const succeed = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    setSuccessText(text);
    timer.current = setTimeout(() => setSuccessText(null), SUCCESS_MS);
  };
  const open = (f: "add" | "change") => {
    setError(null);
    setForm(f);
  };
  const close = () => {
    setForm(null);
    setCurrent("");
    setNext("");
    setConfirm("");
    setError(null);
  };

  const run = async (refusal: string | null, call: () => Promise<unknown>, done: (answer: unknown) => void) => {
    setError(null);
    if (refusal) return setError(refusal);
    setBusy(true);
    try {
      done(await call());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const add = () =>
    run(addPassphraseError(next, confirm), () => api.switchVaultMode(next), (k) => {
      setKind(k === "machine" ? "machine" : "passphrase");
      close();
      succeed("✓ Passphrase added — Tamsu will ask for it on next launch.");
    });
  const change = () =>
    run(changePassphraseError(current, next, confirm), () => api.changeVaultPassphrase(current, next), () => {
      close();
      succeed("✓ Passphrase changed.");
    });
  const drop = async () => {
    const ok = await askConfirm({
      title: "Drop the passphrase?",
      body: "Your keys are kept — re-encrypted under a key derived from this machine, so anyone who can read your files + run Tamsu here can read them. If you reinstall the OS, the vault is unrecoverable.",
      confirmLabel: "Drop passphrase",
      danger: true,
    });
    if (!ok) return;
    await run(null, () => api.switchVaultMode(null), (k) => {
      setKind(k === "passphrase" ? "passphrase" : "machine");
      succeed("✓ Switched to trust-this-machine — no passphrase needed.");
    });
  };

  if (!kind) return null;
  const enter = (fn: () => unknown) => (e: React.KeyboardEvent) => {
    if (e.key === "Enter") void fn();
  };
  return (
    <div className="vault-settings" data-kind={kind}>
      {kind === "machine" ? (
        <>
          <p>
            <strong>Trust this machine.</strong> Your API keys + voiceprints are encrypted under a machine-derived key, so Tamsu unlocks automatically — no passphrase
            to enter.
          </p>
          {form === "add" ? (
            <div className="vault-settings__form">
              <input type="password" placeholder="New passphrase" value={next} onChange={(e) => setNext(e.target.value)} />
              <input type="password" placeholder="Confirm passphrase" value={confirm} onChange={(e) => setConfirm(e.target.value)} onKeyDown={enter(add)} />
              <div className="vault-settings__buttons">
                <button className="btn btn--primary" disabled={busy || next === ""} onClick={() => void add()}>
                  {busy ? "Migrating…" : "Add passphrase"}
                </button>
                <button className="btn" onClick={close}>
                  Cancel
                </button>
              </div>
              <p className="vault-settings__note">Min 22 characters. Re-encrypts your existing keys in place — no data loss. No recovery if forgotten.</p>
            </div>
          ) : (
            <button className="btn" disabled={busy} onClick={() => open("add")}>
              Add a passphrase…
            </button>
          )}
        </>
      ) : (
        <div className="vault-settings__box">
          <p>
            <strong>Passphrase-protected.</strong> Tamsu asks for your passphrase each launch.
          </p>
          {form === "change" ? (
            <div className="vault-settings__form">
              <input type="password" placeholder="Current passphrase" value={current} onChange={(e) => setCurrent(e.target.value)} />
              <input type="password" placeholder="New passphrase" value={next} onChange={(e) => setNext(e.target.value)} />
              <input type="password" placeholder="Confirm new passphrase" value={confirm} onChange={(e) => setConfirm(e.target.value)} onKeyDown={enter(change)} />
              <div className="vault-settings__buttons">
                <button className="btn btn--primary" disabled={busy || current === "" || next === ""} onClick={() => void change()}>
                  {busy ? "Changing…" : "Save new passphrase"}
                </button>
                <button className="btn" onClick={close}>
                  Cancel
                </button>
              </div>
              <p className="vault-settings__note">Min 22 characters. No recovery if you forget it.</p>
            </div>
          ) : (
            <div className="vault-settings__buttons">
              <button className="btn" disabled={busy} onClick={() => open("change")}>
                Change passphrase…
              </button>
              <button className="btn" disabled={busy} onClick={onLock}>
                Lock vault now
              </button>
              <button className="btn btn--danger" disabled={busy} onClick={() => void drop()}>
                Drop passphrase (trust this machine)…
              </button>
            </div>
          )}
        </div>
      )}
      {error && <p className="vault-settings__error">{error}</p>}
      {success && <p className="vault-settings__ok">{success}</p>}
    </div>
  );
}

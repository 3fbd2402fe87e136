// How the vault is unlocked: a passphrase, or a key derived from this machine.
import { api } from "../../api/client";
import { PassphraseInput } from "../../components/PassphraseInput";
import { PASSPHRASE_MIN } from "./gateRules";

export interface VaultChoiceStepProps {
  creating: boolean;
  onCreate: (create: () => Promise<unknown>) => void;
  /** Whether the passphrase form replaces the two cards; the wizard hides its own Back meanwhile. */
  passphrase: boolean;
  onPassphrase: (open: boolean) => void;
}

export function VaultChoiceStep({ creating, onCreate, passphrase, onPassphrase: setPassphrase }: VaultChoiceStepProps) {
  if (creating)
    return (
      <section className="surface">
        <p className="meta">Creating vault… (Argon2id, ~1 second)</p>
      </section>
    );

  if (passphrase)
    return (
      <section className="surface">
        <h2 className="h2">Choose a passphrase</h2>
        <PassphraseInput minLength={PASSPHRASE_MIN} submitLabel="Create vault" busy={false} onSubmit={(pass) => onCreate(() => api.initVault(pass))} />
        <button className="btn" onClick={() => setPassphrase(false)}>
          ← Back
        </button>
      </section>
    );

  return (
    <section className="surface">
      <h2 className="h2">How should Tamsu secure your keys?</h2>
      <p className="meta">Your API keys and voiceprints live in an encrypted vault. Pick how it’s unlocked.</p>
      <div className="wizard-step__vault-cards">
        <button className="vault-card" data-kind="passphrase" onClick={() => setPassphrase(true)}>
          <strong>Passphrase (recommended)</strong>
          <span className="meta">
            Tamsu asks for it each launch. Only you can unlock the vault — required if your meetings involve regulated data (e.g. PHI).
          </span>
        </button>
        <button className="vault-card" data-kind="machine" onClick={() => onCreate(() => api.initVaultMachineMode())}>
          <strong>I trust this machine</strong>
          <span className="meta">No passphrase — Tamsu unlocks automatically. Anyone who can sign in to this computer can open the vault.</span>
        </button>
      </div>
    </section>
  );
}

// Settings until the full settings frame: the wizard's reconfigure mode and locking the vault.
import { api } from "../api/client";
import { ModelSettings } from "./ModelSettings";
import { VaultSettings } from "./VaultSettings";

export function InterimSettings({ onLocked, onWizard }: { onLocked: () => void; onWizard: () => void }) {
  return (
    <div className="settings-interim">
      <h1 className="h1 h1--sticky">Settings</h1>
      <section className="set-group">
        <div className="set-group__title">Set-up</div>
        <p className="set-group__hint">Walk through the first-run choices again.</p>
        <button className="btn" onClick={onWizard}>
          Run the set-up wizard
        </button>
      </section>
      <section className="set-group">
        <div className="set-group__title">Vault</div>
        <VaultSettings onLock={() => void api.lockVault().then(onLocked, () => undefined)} />
      </section>
      <ModelSettings />
      <p className="meta">The other settings sections are not available in this version.</p>
    </div>
  );
}

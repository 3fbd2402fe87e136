// The user's name, the profile folder and the update choice. A folder other than the one in use
// is reached by a restart there: settings and vault written before it would land in the old one.
import { useEffect, useRef, useState } from "react";
import { api, noNativeDialog, openFileDialog } from "../../api/client";
import { profileMove } from "./gateRules";
import type { BootstrapStatus } from "../../api/answers";

export type { BootstrapStatus } from "../../api/answers";

export interface AboutYouStepProps {
  boot: BootstrapStatus;
  envDir: string | null;
  onNext: () => void;
  onVaultExists: () => void;
  onError: (e: unknown) => void;
  onClearError: () => void;
}

export function AboutYouStep(p: AboutYouStepProps) {
  const [name, setName] = useState("");
  const [custom, setCustom] = useState(false);
  const [folder, setFolder] = useState<string | null>(null);
  const [updates, setUpdates] = useState(true);
  const [busy, setBusy] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const chosen = (p.envDir ?? (custom ? (folder ?? "") : p.boot.platform_default)).trim();

  useEffect(() => nameField.current?.focus(), []);

  const browse = async () => {
    try {
      const picked = await openFileDialog({ directory: true, multiple: false });
      if (typeof picked === "string") setFolder(picked);
      else if (noNativeDialog(picked)) p.onError(new Error("This is a browser page, where Tamsu cannot open its folder picker. Choose the folder from the Tamsu window, or keep the default."));
    } catch (e) {
      p.onError(e);
    }
  };

  const saveChoices = async () => {
    const s = await api.readSettings();
    const trimmed = name.trim();
    await api.writeSettings({ ...s, user_display_name: trimmed === "" ? null : trimmed, auto_update_check: updates });
  };

  const next = async () => {
    if (chosen === "" || busy) return;
    setBusy(true);
    p.onClearError();
    try {
      const move = profileMove(await api.probeProfileDir(chosen));
      if (move !== "stay") {
        // The choices travel with the moved profile; the next start resumes at the vault step there.
        await saveChoices();
        setRestarting(true);
        try {
          if (move === "move") await api.moveProfile(chosen);
          else await api.switchProfile(chosen);
        } catch (e) {
          setRestarting(false);
          throw e;
        }
        return;
      }
      await api.bootstrapSet(chosen);
      await saveChoices();
      const v = await api.vaultStatus();
      if (v?.vault_exists) p.onVaultExists();
      else p.onNext();
    } catch (e) {
      p.onError(e);
    } finally {
      setBusy(false);
    }
  };

  if (restarting)
    return (
      <section className="surface">
        <p className="meta wizard-step__restarting">Restarting Tamsu in {chosen}…</p>
      </section>
    );

  return (
    <section className="surface">
      <h2 className="h2">What is your name?</h2>
      <input ref={nameField} type="text" className="wizard-step__name" placeholder="e.g. Tamsu" value={name} onChange={(e) => setName(e.target.value)} />
      <p className="meta">Used to address you as “you” in meeting summaries instead of by name. Editable later in Settings → Profile.</p>

      <h2 className="h2">Where should Tamsu save your data?</h2>
      {p.envDir ? (
        <p>
          <code>{p.envDir}</code> <span className="meta">(set via TAMSU_PROFILE_DIR)</span>
        </p>
      ) : (
        <>
          <label className="wizard-step__choice">
            <input type="radio" name="profile-dir" checked={!custom} onChange={() => setCustom(false)} /> Use default: <code>{p.boot.platform_default}</code>
          </label>
          <label className="wizard-step__choice">
            <input type="radio" name="profile-dir" checked={custom} onChange={() => setCustom(true)} /> Custom location (e.g. a folder a sync service keeps across
            your devices)
          </label>
          {custom && (
            <div className="wizard-step__choice">
              {folder && <code className="wizard-step__folder">{folder}</code>}
              <button className="btn" onClick={() => void browse()}>
                {folder ? "Change…" : "Browse…"}
              </button>
            </div>
          )}
        </>
      )}

      <label className="wizard-step__choice">
        <input type="checkbox" checked={updates} onChange={(e) => setUpdates(e.target.checked)} /> Check for new versions automatically (notify-only — never
        auto-installs)
      </label>
      <button className="btn btn--primary" disabled={chosen === "" || busy} onClick={() => void next()}>
        Continue
      </button>
    </section>
  );
}

// The "Profile" section: the user's name, where the data lives, the vault and the way back into the wizard.
import { useEffect, useState } from "react";
import { api } from "../api/client";
import type { SectionContext } from "./sectionContext";
import { InfoRow, LabeledField } from "./SettingsLayout";
import { VaultSettings } from "./VaultSettings";
import { userAction } from "../stores/notices";

/** The stored form of a typed name: trimmed, null when blank. */
export const storedName = (typed: string): string | null => (typed.trim() === "" ? null : typed.trim());

export function ProfileSection({ ctx }: { ctx: SectionContext }) {
  const stored: string = typeof ctx.settings.user_display_name === "string" ? ctx.settings.user_display_name : "";
  const [name, setName] = useState(stored);
  useEffect(() => setName(stored), [stored]);
  const dirty = name.trim() !== stored.trim();

  return (
    <div className="settings-section" data-section="Profile">
      <h2 className="h1">Profile</h2>
      <LabeledField label="Your name">
        <div className="profile__name">
          <input className="input profile__name-input" placeholder="e.g. Tamsu" value={name} onChange={(e) => setName(e.target.value)} />
          <button className="btn btn--primary" disabled={!dirty} onClick={() => void ctx.saveSetting("user_display_name", storedName(name))}>
            {dirty ? "Save" : "Saved"}
          </button>
        </div>
        <p className="settings-note">
          Used to identify you in recordings — the summarizer refers to you as “you” in TL;DRs and action items instead of by name.
        </p>
      </LabeledField>
      <table className="info-table">
        <tbody>
          <InfoRow label="Profile directory" value={ctx.envOverride ?? ctx.profileDir ?? "—"} />
        </tbody>
      </table>
      {ctx.envOverride && (
        <p className="settings-note settings-note--small profile__env">
          Set by the <code>TAMSU_PROFILE_DIR</code> environment variable for this session — overrides the saved location
          {ctx.profileDir ? ` (${ctx.profileDir})` : ""}.
        </p>
      )}
      <div className="settings-buttons">
        <button className="btn" onClick={() => userAction("open the profile folder", api.openProfileDir())}>
          Open Profile Directory
        </button>
        <button className="btn" onClick={() => void ctx.switchProfile()}>
          Switch profile…
        </button>
        <button className="btn" disabled={ctx.moving} onClick={() => void ctx.moveProfile()}>
          {ctx.moving ? "Moving…" : "Move profile…"}
        </button>
      </div>
      <hr className="settings-rule" />
      <h3 className="settings-sub">Vault</h3>
      <VaultSettings onLock={() => void ctx.lock()} />
      <hr className="settings-rule" />
      <h3 className="settings-sub">Re-run setup wizard</h3>
      <button className="btn" onClick={ctx.launchWizard}>
        ↻ Open wizard
      </button>
    </div>
  );
}

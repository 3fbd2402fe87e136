// The "Providers" section: local transcription models, the AI provider, and the engines' tuning.
import { providerDisplayName } from "../api/format";
import { AsrModelList } from "./AsrModelList";
import { ModelFamilies } from "./ModelFamilies";
import type { MachineSettings } from "../api/answers";
import { ProviderCard } from "./ProviderCard";
import { GATEWAY, providerRows } from "./providers";
import type { SectionContext } from "./sectionContext";
import { LabeledField } from "./SettingsLayout";
import { TranscriptionTuning } from "./TranscriptionTuning";

export function ProvidersSection({ ctx, machine }: { ctx: SectionContext; machine: MachineSettings }) {
  const rows = providerRows(ctx.providers);
  const chosen: string | null = typeof ctx.settings.default_summary_provider === "string" ? ctx.settings.default_summary_provider : null;
  const row = chosen ? rows.find((r) => r.name === chosen) : undefined;
  return (
    <div className="settings-section" data-section="Providers">
      <h2 className="h1">Providers</h2>
      <h3 className="settings-sub">Local transcription</h3>
      <p className="set-group__hint">Transcription always runs on-device.</p>
      <AsrModelList />
      <h3 className="settings-sub">Models on this machine</h3>
      <ModelFamilies />
      <h3 className="settings-sub">AI provider</h3>
      <p className="set-group__hint">
        AI features (summary, Q&amp;A, chapters, analysis, transcript polish) need a provider key. Keys stored encrypted in{" "}
        <code>&lt;profile&gt;/keys.vault.json</code>.
      </p>
      <p className="set-group__hint">
        Pick "None" to skip — the Copy buttons on Transcript / Summary include a prompt you can paste into ChatGPT, Claude, or any LLM yourself.
      </p>
      <LabeledField label="AI provider">
        <select
          className="input providers__select"
          aria-label="AI provider"
          value={chosen ?? ""}
          onChange={(e) => void ctx.saveSetting("default_summary_provider", e.target.value === "" ? null : e.target.value)}
        >
          <option value="">None — use copy-paste</option>
          {rows.map((r) => (
            <option key={r.name} value={r.name}>
              {providerDisplayName(r.name)}
            </option>
          ))}
        </select>
      </LabeledField>
      {chosen === GATEWAY ? (
        <p className="meta">Tamsu Cloud is zero-config — no API key or model to set.</p>
      ) : chosen && row ? (
        <ProviderCard key={chosen} row={row} onSaved={ctx.providerSaved} />
      ) : chosen ? (
        <p className="meta">No matching provider configured yet.</p>
      ) : null}
      <div className="advanced-box">
        <h3 className="settings-sub">Advanced</h3>
        <details className="model-settings__tuning">
          <summary className="settings-fold">Transcription tuning</summary>
          <TranscriptionTuning machine={machine} saveMachine={ctx.saveMachineSetting} reloadMachine={ctx.reloadMachine} />
        </details>
      </div>
    </div>
  );
}

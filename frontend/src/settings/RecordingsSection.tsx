// The "Recordings" section: microphone and speaking level, captions, clean-up, the AI provider and logs.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api/client";
import { errorText, providerDisplayName } from "../api/format";
import { MicLevelMeter } from "../components/MicLevelMeter";
import type { AudioSourceRow, MachineSettings } from "../api/answers";
import { isProviderConfigured, providerRows } from "./providers";
import { NO_LEVEL, dbfsText, levelOrigin, overrideStart, providerChoices, type SpeechLevel } from "./recordings";
import type { SectionContext } from "./sectionContext";
import { SettingsGroup, SettingsRow, ToggleSwitch } from "./SettingsLayout";
import { NoSoundServer } from "../components/NoSoundServer";
import { userAction } from "../stores/notices";

const mics = (sources: AudioSourceRow[]) => sources.filter((s) => s.kind === "mic" && typeof s.id === "number");

export function SpeechLevelCalibration({ sources, defaultMic }: { sources: AudioSourceRow[]; defaultMic: number | null }) {
  const list = mics(sources);
  const [selected, setSelected] = useState<number | null>(defaultMic ?? list[0]?.id ?? null);
  const [levels, setLevels] = useState<SpeechLevel[]>([]);
  const [calibrating, setCalibrating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [drag, setDrag] = useState<number | null>(null);

  useEffect(() => {
    if (defaultMic !== null) setSelected(defaultMic);
  }, [defaultMic]);
  useEffect(() => {
    if (selected === null && list.length > 0) setSelected(list[0].id);
  }, [selected, list]);

  const reload = useCallback(async () => {
    try {
      const l = await api.speechLevelsList();
      if (Array.isArray(l)) setLevels(l);
    } catch {
      // The old list stays.
    }
  }, []);
  useEffect(() => void reload(), [reload]);

  const mic = list.find((s) => s.id === selected);
  const entry = mic ? levels.find((l) => l.device === mic.description) : undefined;
  const hasOverride = typeof entry?.override_dbfs === "number";

  const calibrate = async () => {
    if (!mic) return;
    setError(null);
    setCalibrating(true);
    try {
      await api.calibrateSpeechLevel(mic.id, mic.description);
      await reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCalibrating(false);
    }
  };
  const setOverride = async (dbfs: number | null) => {
    if (!mic) return;
    try {
      await api.speechLevelSetOverride(mic.description, dbfs);
    } catch {
      // The reloaded list shows what the back end holds.
    }
    await reload();
  };
  const slider = drag ?? entry?.override_dbfs ?? -20;
  const origin = entry ? levelOrigin(entry) : "";

  return (
    <div className="speech-level">
      <div className="speech-level__pick">
        <select className="input speech-level__mic" aria-label="Microphone to calibrate" value={selected ?? ""} onChange={(e) => setSelected(Number(e.target.value))}>
          {list.map((s) => (
            <option key={s.id} value={s.id}>
              {s.description}
            </option>
          ))}
        </select>
        {calibrating && mic && <MicLevelMeter sourceId={mic.id} width={120} height={8} />}
      </div>
      <p className="speech-level__line">
        {typeof entry?.effective_dbfs === "number" ? (
          <>
            Speech level: <code>{dbfsText(entry.effective_dbfs)}</code>
            {origin && ` (${origin})`}
          </>
        ) : (
          NO_LEVEL
        )}
      </p>
      <button className="btn" disabled={!mic || calibrating} onClick={() => void calibrate()}>
        {calibrating ? "Listening… read a sentence aloud" : "Calibrate by speaking"}
      </button>
      {error && <p className="speech-level__error">{error}</p>}
      <label className="settings-check speech-level__override">
        <input type="checkbox" disabled={!mic} checked={hasOverride} onChange={(e) => void setOverride(e.target.checked ? overrideStart(entry) : null)} /> Manual
        override
      </label>
      {hasOverride && (
        <div className="speech-level__slider">
          <input
            type="range"
            min={-50}
            max={0}
            step={0.1}
            value={slider}
            aria-label="Speech level"
            onChange={(e) => setDrag(Number(e.target.value))}
            onPointerUp={() => {
              const v = drag;
              if (v === null) return;
              void setOverride(v).then(() => setDrag(null));
            }}
          />
          <code>{dbfsText(slider)}</code>
        </div>
      )}
      <p className="settings-note">
        Tamsu separates your voice from speaker bleed using this level. Auto is right for almost everyone; calibrate if your captions miss quiet speech
        or pick up the other side as you.
      </p>
    </div>
  );
}

export function RecordingsSection({ ctx, machine }: { ctx: SectionContext; machine: MachineSettings }) {
  const micId: number | null = typeof machine.default_mic_source_id === "number" ? machine.default_mic_source_id : null;
  const scope = ctx.machineName || undefined;
  const current: string | null = typeof ctx.settings.default_summary_provider === "string" ? ctx.settings.default_summary_provider : null;
  const configured = providerRows(ctx.providers)
    .filter(isProviderConfigured)
    .map((r) => r.name);
  const save = ctx.saveMachineSetting;
  return (
    <div className="settings-section" data-section="Recordings">
      <h2 className="h1">Recordings</h2>
      <SettingsGroup title="Microphone" scope={scope} hint="The mic Tamsu listens to, and how loud you come through on it.">
        <SettingsRow label="Microphone">
          {ctx.noSoundServer && <NoSoundServer cause={ctx.noSoundServer} />}
          <select
            className="input recordings__mic"
            aria-label="Microphone"
            value={micId ?? ""}
            onChange={(e) => void save("default_mic_source_id", e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">— none selected —</option>
            {mics(ctx.sources).map((s) => (
              <option key={s.id} value={s.id}>
                {s.description}
              </option>
            ))}
          </select>
          {micId !== null && (
            <div className="recordings__meter">
              <MicLevelMeter sourceId={micId} width={260} height={8} />
            </div>
          )}
        </SettingsRow>
        <SettingsRow stack label="Your speaking level" help="Tamsu learns this while you talk. Recalibrate if your voice is being missed or clipped.">
          <SpeechLevelCalibration sources={ctx.sources} defaultMic={micId} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Live captions" scope={scope} hint="Text as you talk. Display only — the transcript is always produced.">
        <SettingsRow label="Show captions while recording">
          <ToggleSwitch on={machine.show_live_captions !== false} label="Show captions while recording" change={(on) => void save("show_live_captions", on)} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Cleanup" scope={scope} hint="Applied when a recording finishes. Your original audio is never changed.">
        <SettingsRow label="Remove the other side's voice from your mic" help="Stops the far end bleeding into your track when you are not on headphones.">
          <select className="input recordings__select" aria-label="Echo removal" value={machine.aec_mode_override ?? "auto"} onChange={(e) => void save("aec_mode_override", e.target.value)}>
            <option value="auto">Automatic</option>
            <option value="always">Always</option>
            <option value="never">Never</option>
          </select>
        </SettingsRow>
        <SettingsRow label="Reduce background noise" help="Helps in noisy rooms. Slower to process, and only affects the saved audio.">
          <ToggleSwitch on={machine.denoise_enabled === true} label="Reduce background noise" change={(on) => void save("denoise_enabled", on)} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="AI features" scope="every machine" hint="Used for summaries, chapters, Q&A and transcript polish.">
        <SettingsRow
          label="Provider"
          help={'With "None", the Copy buttons on Transcript and Summary include a prompt you can paste into any chatbot yourself.'}
        >
          <select
            className="input recordings__provider"
            aria-label="Provider"
            value={current ?? ""}
            onChange={(e) => void ctx.saveSetting("default_summary_provider", e.target.value === "" ? null : e.target.value)}
          >
            <option value="">None — copy and paste</option>
            {providerChoices(configured, current).map((k) => (
              <option key={k} value={k}>
                {providerDisplayName(k)}
              </option>
            ))}
          </select>
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Troubleshooting" scope={scope}>
        <SettingsRow label="Detailed logs" help="Only needed when chasing a problem. Takes effect after a restart.">
          <select className="input recordings__select" aria-label="Detailed logs" value={machine.debug_level ?? "off"} onChange={(e) => void save("debug_level", e.target.value)}>
            <option value="off">Off</option>
            <option value="basic">Basic</option>
            <option value="full">Full (adds decode + audio tracing)</option>
          </select>
        </SettingsRow>
        <SettingsRow label="Log files" help="Where diagnostic files are written on this machine.">
          <button className="btn" onClick={() => userAction("open the log folder", api.openLogsDir())}>
            Open folder
          </button>
        </SettingsRow>
      </SettingsGroup>
    </div>
  );
}

// The engines' per-machine parameters (`asr` of the machine settings), each within its fixed range.
import { useState } from "react";
import { NumberField } from "./NumberField";
import { SettingsRow, ToggleSwitch } from "./SettingsLayout";

import type { AsrTuning, MachineSettings } from "../api/answers";

export interface TuningProps {
  machine: MachineSettings;
  saveMachine: (field: string, value: unknown) => Promise<void>;
  reloadMachine: () => Promise<void>;
}

/** The web view's logical processors, or 8 when it cannot tell. */
export const cpuCount = () => (navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 8);

/** The commit margin stays below the window and at most 30 s. */
export const marginMax = (windowS: number) => Math.min(30, windowS - 1);

const isMac = () => /mac/i.test(navigator.platform) || /mac/i.test(navigator.userAgent);

export function TranscriptionTuning({ machine, saveMachine, reloadMachine }: TuningProps) {
  const asr: AsrTuning = machine.asr ?? {};
  const parakeet = asr.parakeet;
  const whisper = asr.whisper;
  const cpus = cpuCount();
  const [language, setLanguage] = useState<string>(whisper?.language ?? "");

  const saveIn = (group: "parakeet" | "whisper", field: string, value: unknown) =>
    void saveMachine("asr", { ...asr, [group]: { ...asr[group], [field]: value } });
  const reset = async (group: "parakeet" | "whisper") => {
    const rest = { ...asr };
    delete rest[group];
    await saveMachine("asr", rest);
    await reloadMachine();
    if (group === "whisper") setLanguage("");
  };
  const number = (group: "parakeet" | "whisper", field: string, label: string, min: number, max: number) => {
    const stored = (group === "parakeet" ? parakeet : whisper)?.[field];
    return (
    <SettingsRow label={label}>
      <NumberField label={label} value={typeof stored === "number" ? stored : 0} min={min} max={max} commit={(n) => saveIn(group, field, n)} />
    </SettingsRow>
    );
  };

  return (
    <div className="tuning" data-testid="transcription-tuning">
      <p className="set-group__hint">Changes apply to the next recording.</p>
      <h3 className="tuning__sub">Parakeet</h3>
      {parakeet && (
        <div className="tuning__group" data-group="parakeet">
          {number("parakeet", "window_s", "Window (s)", 10, 60)}
          {number("parakeet", "hop_s", "Hop (s)", 2, 15)}
          {number("parakeet", "margin_s", "Commit margin (s)", 5, marginMax(parakeet.window_s ?? 15))}
          {number("parakeet", "encoder_threads", "Encoder threads", 1, cpus)}
          <SettingsRow label="CPU spin wait">
            <ToggleSwitch on={parakeet.spin === true} label="CPU spin wait" change={(on) => saveIn("parakeet", "spin", on)} />
          </SettingsRow>
          <button className="btn" onClick={() => void reset("parakeet")}>
            Reset to defaults
          </button>
        </div>
      )}
      <h3 className="tuning__sub">Whisper</h3>
      {whisper && (
        <div className="tuning__group" data-group="whisper">
          <SettingsRow label="Language">
            <input
              className="input"
              aria-label="Language"
              placeholder="auto"
              value={language}
              onChange={(e) => {
                setLanguage(e.target.value);
                const t = e.target.value.trim();
                saveIn("whisper", "language", t === "" ? null : t);
              }}
            />
          </SettingsRow>
          {number("whisper", "window_cap_s", "Live window cap (s)", 15, 300)}
          {number("whisper", "threads", "Decode threads (0 = auto)", 0, cpus)}
          <button className="btn" onClick={() => void reset("whisper")}>
            Reset to defaults
          </button>
        </div>
      )}
      {!isMac() && (
        <>
          <h3 className="tuning__sub">All engines</h3>
          <SettingsRow label="Faint-audio markers">
            <ToggleSwitch
              on={asr.faint_audio_marker !== false}
              label="Faint-audio markers"
              change={(on) => void saveMachine("asr", { ...asr, faint_audio_marker: on })}
            />
          </SettingsRow>
        </>
      )}
    </div>
  );
}

// The default microphone, with its level while it is chosen.
import { useEffect, useState } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";
import { api } from "../../api/client";
import { MicLevelMeter } from "../../components/MicLevelMeter";
import type { WizardMode } from "./gateRules";
import { NoSoundServer } from "../../components/NoSoundServer";
import { failureCause } from "../../api/format";
import type { AudioSourceRow } from "../../api/answers";

type Source = AudioSourceRow;

export interface MicrophoneStepProps {
  mode: WizardMode;
  remembered: number | null;
  machineDefault: number | null;
  onRemember: (id: number) => void;
  onDone: () => void;
  onError: (e: unknown) => void;
}

export function MicrophoneStep(p: MicrophoneStepProps) {
  const [mics, setMics] = useState<Source[] | null>(null);
  const [noSound, setNoSound] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    const load = () =>
      api
        .listAudioSources()
        .then((l) => {
          if (!live) return;
          setMics((Array.isArray(l) ? l : []).filter((s) => s.kind === "mic"));
          setNoSound(null);
        })
        .catch((e) => {
          if (!live) return;
          setMics([]);
          setNoSound(failureCause(e));
        });
    void load();
    const stop = listen("audio-sources-changed", () => void load());
    return () => {
      live = false;
      unlistenWhenReady(stop);
    };
  }, []);

  const ids = (mics ?? []).map((m) => m.id);
  const pick = (id: number | null) => (id !== null && ids.includes(id) ? id : null);
  const selected = pick(p.remembered) ?? pick(p.machineDefault) ?? (mics && mics.length > 0 ? mics[0].id : null);

  // The first microphone, taken by default, is remembered as the selection.
  useEffect(() => {
    if (selected !== null && p.remembered === null) p.onRemember(selected);
  }, [selected, p]);

  const submit = async (id: number | null) => {
    if (id === null) return p.onDone();
    setBusy(true);
    try {
      const m = await api.machineSettings();
      await api.updateMachineSettings({ ...(m?.settings ?? {}), default_mic_source_id: id, default_mic_key: null });
      p.onDone();
    } catch (e) {
      p.onError(e);
    } finally {
      setBusy(false);
    }
  };

  const label = p.mode === "first-run" ? "Continue" : "Use this microphone";
  return (
    <section className="surface">
      <h2 className="h2">Microphone</h2>
      {mics === null ? (
        <p className="meta">Detecting devices…</p>
      ) : mics.length === 0 && noSound ? (
        <NoSoundServer cause={noSound} />
      ) : mics.length === 0 ? (
        <p className="meta">No microphones detected. Configure later in Settings.</p>
      ) : (
        <>
          <select className="wizard-step__mic" aria-label="Microphone" value={selected ?? ""} onChange={(e) => p.onRemember(Number(e.target.value))}>
            {mics.map((m) => (
              <option key={m.id} value={m.id}>
                {m.description}
              </option>
            ))}
          </select>
          <div className="wizard-step__meter">
            Detected level: {selected !== null && <MicLevelMeter sourceId={selected} width={200} height={12} explain />}
          </div>
        </>
      )}
      {mics !== null && (
        <button className="btn btn--primary" disabled={busy} onClick={() => void submit(selected)}>
          {label}
        </button>
      )}
    </section>
  );
}

// The microphones the record view offers, the one chosen, and this machine's recording settings;
// kept current as sources come and go and as the recorder fails over to another mic.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api/client";
import { failureCause } from "../../api/format";
import { showNotice } from "../../stores/notices";
import { micsOf, pickMic, type AudioSource } from "./recordingLogic";
import { useShellEvent } from "./useShellEvent";

export interface RecordingMachineSettings {
  show_live_captions?: boolean;
  default_mic_source_id?: number | null;
}

export interface MicSources {
  mics: AudioSource[];
  selected: number | null;
  setSelected: (id: number | null) => void;
  /** Null until loaded. */
  settings: RecordingMachineSettings | null;
  showCaptions: boolean;
  /** The cause when the sound server cannot be reached; null while it answers. */
  noSound: string | null;
  refresh: () => void;
}

const sourcesFailed = (e: unknown) =>
  showNotice({ id: "recording-sources", severity: "error", title: "Couldn't list the audio sources", body: failureCause(e) });
const settingsFailed = (e: unknown) =>
  showNotice({ id: "recording-settings", severity: "error", title: "Couldn't read this machine's recording settings", body: failureCause(e) });

export function useMicSources(): MicSources {
  const [mics, setMics] = useState<AudioSource[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [settings, setSettings] = useState<RecordingMachineSettings | null>(null);
  const [showCaptions, setShowCaptions] = useState(true);
  const [noSound, setNoSound] = useState<string | null>(null);

  const refresh = useCallback(() => {
    api
      .listAudioSources()
      .then((s) => {
        setMics(micsOf(s));
        setNoSound(null);
      })
      .catch(sourcesFailed);
  }, []);

  useEffect(() => {
    let mounted = true;
    // Without a sound server the sources fail alone: the form says so instead of loading for ever.
    const sourcesOrNone = api.listAudioSources().catch((e) => {
      if (mounted) setNoSound(failureCause(e));
      return [];
    });
    Promise.all([sourcesOrNone, api.machineSettings()])
      .then(([sources, ms]) => {
        if (!mounted) return;
        const list = micsOf(sources);
        const s: RecordingMachineSettings = ms?.settings ?? {};
        setMics(list);
        setSelected(pickMic(list, s.default_mic_source_id));
        setSettings(s);
        setShowCaptions(s.show_live_captions !== false);
      })
      .catch((e) => mounted && settingsFailed(e));
    return () => {
      mounted = false;
    };
  }, []);

  useShellEvent("audio-sources-changed", refresh);
  useShellEvent<{ kind?: string; id?: number }>("audio-warning", (w) => {
    if (w?.kind !== "mic-failed-over") return;
    if (typeof w.id === "number") setSelected(w.id);
    refresh();
  });

  return { mics, selected, setSelected, settings, showCaptions, noSound, refresh };
}

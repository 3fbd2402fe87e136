// The settings section of local transcription: the model list and, folded, the engines' tuning.
// It keeps its own copy of this machine's settings and always sends the whole record back.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { ASR_MODELS_CHANGED, AsrModelList } from "./AsrModelList";
import { SettingsGroup } from "./SettingsLayout";
import { TranscriptionTuning } from "./TranscriptionTuning";

type Rec = Record<string, any>;

export function ModelSettings() {
  const [machine, setMachine] = useState<Rec | null>(null);
  const [machineName, setMachineName] = useState<string>("");
  const [error, setError] = useState<string | null>(null);

  const reloadMachine = useCallback(async () => {
    try {
      const m = (await api.machineSettings()) as { machine?: string; settings?: Rec };
      setMachine(m?.settings ?? {});
      setMachineName(m?.machine ?? "");
    } catch {
      // The copy stays as it was.
    }
  }, []);

  useEffect(() => {
    void reloadMachine();
    // Use and Delete change `asr.active` in the back end; the copy follows so tuning saves keep it.
    const onModels = () => void reloadMachine();
    window.addEventListener(ASR_MODELS_CHANGED, onModels);
    return () => window.removeEventListener(ASR_MODELS_CHANGED, onModels);
  }, [reloadMachine]);

  const saveMachine = useCallback(
    async (field: string, value: unknown) => {
      if (!machine) return;
      const copy = { ...machine, [field]: value };
      setMachine(copy);
      try {
        await api.updateMachineSettings(copy);
      } catch (e) {
        setError(errorText(e));
      }
    },
    [machine],
  );

  return (
    <div className="model-settings">
      <SettingsGroup title="Transcription models" scope={machineName || undefined}>
        <AsrModelList />
      </SettingsGroup>
      {machine && (
        <details className="set-group model-settings__tuning">
          <summary className="set-group__title">Transcription tuning</summary>
          <TranscriptionTuning machine={machine} saveMachine={saveMachine} reloadMachine={reloadMachine} />
        </details>
      )}
      {error && <p className="model-settings__error">{error}</p>}
    </div>
  );
}

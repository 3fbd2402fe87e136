// The model families on this machine: for each, whether it is installed where the program looks for it,
// and the exact command that installs it (speech models download from the list above).
import { useCallback, useEffect, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import "../styles/models.css";
import { ASR_MODELS_CHANGED } from "./AsrModelList";
import type { ModelFamilyRow } from "../api/answers";

export type { ModelFamilyRow } from "../api/answers";

const LABELS: Record<string, string> = {
  speech: "Speech recognition",
  voice_gate: "Voice gate (faint-audio markers)",
  speaker_separation: "Speaker separation",
  known_voices: "Known voices",
  search: "Search and questions",
};

export const familyLabel = (family: string) => LABELS[family] ?? family;

/** What is missing, and where: "" when nothing is. */
export function missingLine(r: ModelFamilyRow): string {
  if (r.installed || r.missing.length === 0) return "";
  return `Missing ${r.missing.join(", ")}${r.folder ? ` in ${r.folder}` : ""}`;
}

export function ModelFamilies() {
  const [rows, setRows] = useState<ModelFamilyRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setRows(await api.modelFamiliesStatus());
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
    const again = () => void load();
    window.addEventListener(ASR_MODELS_CHANGED, again);
    return () => window.removeEventListener(ASR_MODELS_CHANGED, again);
  }, [load]);

  if (error) return <p className="asr-models__error model-families__error">{error}</p>;
  if (!rows) return null;
  return (
    <div className="model-families">
      {rows.map((r) => (
        <div key={r.family} className="model-row" data-family={r.family}>
          <div className="model-row__about">
            <div className="model-row__name">{familyLabel(r.family)}</div>
            {missingLine(r) && <div className="model-row__line">{missingLine(r)}</div>}
            <div className="model-row__hand">
              {r.command ? (
                <>
                  {r.installed ? "Reinstall with " : "Install with "}
                  <code className="model-families__command">{r.command}</code>
                </>
              ) : (
                "Download a model from the list above."
              )}
            </div>
          </div>
          <div className="model-row__spacer" />
          {r.installed ? <span className="model-row__active">Installed</span> : <span className="model-row__builtin">Not installed</span>}
        </div>
      ))}
    </div>
  );
}

// The model families on this machine: for each, whether it is installed in one of the places the
// program looks (the profile's models folder, this machine's, the program's own), what is missing, and
// the exact command that installs it (speech models download from the list above).
import { useCallback, useEffect, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import "../styles/models.css";
import { ASR_MODELS_CHANGED } from "./AsrModelList";
import type { ModelFamilyPlace, ModelFamilyRow } from "../api/answers";

export type { ModelFamilyRow } from "../api/answers";

const LABELS: Record<string, string> = {
  speech: "Speech recognition",
  voice_gate: "Voice gate (faint-audio markers)",
  speaker_separation: "Speaker separation",
  known_voices: "Known voices",
  search: "Search and questions",
};

const PLACES: Record<ModelFamilyPlace["place"], string> = {
  profile: "your profile's models folder",
  system: "this machine's models folder",
  program: "the program's own folder",
};

export const familyLabel = (family: string) => LABELS[family] ?? family;

const placeOf = (r: ModelFamilyRow) => r.places.find((p) => p.folder === r.folder);

/** Where it is, or what is missing: "" when there is nothing to say. */
export function missingLine(r: ModelFamilyRow): string {
  if (r.installed) {
    const at = placeOf(r);
    if (!at) return "";
    if (r.family === "voice_gate" && at.place === "program") return "Ships with the program.";
    return `Found in ${PLACES[at.place]}.`;
  }
  if (r.missing.length === 0) return "";
  return `Missing ${r.missing.join(", ")}.`;
}

/** The places looked at, in order, by name; the folders go in the title. */
function LooksIn({ places }: { places: ModelFamilyPlace[] }) {
  if (places.length === 0) return null;
  return (
    <div className="model-row__line model-row__places">
      Looks in{" "}
      {places.map((p, i) => (
        <span key={p.place} title={p.folder}>
          {i > 0 && (i === places.length - 1 ? ", then " : ", ")}
          {PLACES[p.place]}
        </span>
      ))}
      .
    </div>
  );
}

/** Speakers without the full pipeline: who separates them instead, and what the pipeline would need. */
function Fallback({ voices }: { voices: boolean }) {
  return (
    <>
      <div className="model-row__line model-row__fallback">
        {voices
          ? "Speakers are separated by clustering voiceprints (the Known voices model) instead."
          : "Speakers are separated by clustering voiceprints, which needs the Known voices model below."}
      </div>
      <div className="model-row__line">
        The full pipeline would also need a speaker network that takes the waveform and a frame mask, and the six PLDA files:
        none is published as an open file. Placed in your profile's models/voxseg folder, they are used.
      </div>
    </>
  );
}

function Hand({ r }: { r: ModelFamilyRow }) {
  if (r.command)
    return (
      <div className="model-row__hand">
        {r.installed ? "Reinstall with " : r.family === "speaker_separation" ? "Install its segmentation network with " : "Install with "}
        <code className="model-families__command">{r.command}</code>
      </div>
    );
  if (r.family === "speech") return <div className="model-row__hand">Download a model from the list above.</div>;
  if (r.family === "voice_gate" && !r.installed)
    return <div className="model-row__hand">It ships with the program: reinstalling the program brings it back.</div>;
  return null;
}

function Badge({ r, voices }: { r: ModelFamilyRow; voices: boolean }) {
  if (r.installed) return <span className="model-row__active">Installed</span>;
  if (r.family === "speaker_separation" && voices) return <span className="model-row__builtin">By voiceprints</span>;
  return <span className="model-row__builtin">Not installed</span>;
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
  const voices = rows.some((r) => r.family === "known_voices" && r.installed);
  return (
    <div className="model-families">
      {rows.map((r) => (
        <div key={r.family} className="model-row" data-family={r.family}>
          <div className="model-row__about">
            <div className="model-row__name">{familyLabel(r.family)}</div>
            {missingLine(r) && <div className="model-row__line model-row__status">{missingLine(r)}</div>}
            {r.family === "speaker_separation" && !r.installed && <Fallback voices={voices} />}
            {!r.installed && <LooksIn places={r.places} />}
            <Hand r={r} />
          </div>
          <div className="model-row__spacer" />
          <Badge r={r} voices={voices} />
        </div>
      ))}
    </div>
  );
}

// What both speaker dialogs ask for: a known voice to fill from, the name and the e-mail.
import { useEffect, useState, type ReactNode } from "react";
import { api } from "../../api/client";
import { sortVoiceprints, voiceprintOption, type Voiceprint } from "./speakersLogic";

/** The vault's voiceprints sorted by name; null until loaded, empty when the call fails. */
export function useVoiceprints(): Voiceprint[] | null {
  const [list, setList] = useState<Voiceprint[] | null>(null);
  useEffect(() => {
    let live = true;
    api
      .listVoiceprints()
      .then((l) => live && setList(sortVoiceprints(l)))
      .catch(() => live && setList([]));
    return () => {
      live = false;
    };
  }, []);
  return list;
}

export interface PersonFieldsProps {
  matchLabel: string;
  match: string;
  onMatch: (value: string) => void;
  /** The choices before the voiceprints, the empty one first. */
  leading: ReactNode;
  /** Null hides the choice (not loaded yet). */
  voiceprints: Voiceprint[] | null;
  name: string;
  onName: (v: string) => void;
  namePlaceholder: string;
  email: string;
  onEmail: (v: string) => void;
  emailPlaceholder: string;
  disabled: boolean;
  autoFocus?: boolean;
}

export function PersonFields(p: PersonFieldsProps) {
  return (
    <>
      {p.voiceprints && (
        <label className="field">
          <span>{p.matchLabel}</span>
          <select value={p.match} disabled={p.disabled} onChange={(e) => p.onMatch(e.target.value)}>
            {p.leading}
            {p.voiceprints.map((v) => (
              <option key={v.id} value={v.id}>
                {voiceprintOption(v)}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="field">
        <span>Name</span>
        <input autoFocus={p.autoFocus} placeholder={p.namePlaceholder} value={p.name} disabled={p.disabled} onChange={(e) => p.onName(e.target.value)} />
      </label>
      <label className="field">
        <span>Email (optional)</span>
        <input type="email" placeholder={p.emailPlaceholder} value={p.email} disabled={p.disabled} onChange={(e) => p.onEmail(e.target.value)} />
      </label>
    </>
  );
}

// What both speaker dialogs ask for: a known voice to fill from, the name and the e-mail.
import { useEffect, useState, type ReactNode } from "react";
import { api } from "../../api/client";
import { failureLine } from "../../api/failures";
import { sortVoiceprints, voiceprintOption, type Voiceprint } from "./speakersLogic";

export interface KnownVoices {
  /** Sorted by name; null until loaded, empty when the call failed. */
  list: Voiceprint[] | null;
  /** Why the list could not be read, so that an empty choice is not taken for no known voices. */
  failure: string | null;
}

/** The vault's voiceprints. */
export function useVoiceprints(): KnownVoices {
  const [known, setKnown] = useState<KnownVoices>({ list: null, failure: null });
  useEffect(() => {
    let live = true;
    api.listVoiceprints().then(
      (l) => live && setKnown({ list: sortVoiceprints(l), failure: null }),
      (e) => live && setKnown({ list: [], failure: failureLine("load the known voices", e) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return known;
}

export interface PersonFieldsProps {
  matchLabel: string;
  match: string;
  onMatch: (value: string) => void;
  /** The choices before the voiceprints, the empty one first. */
  leading: ReactNode;
  /** Null hides the choice (not loaded yet). */
  voiceprints: Voiceprint[] | null;
  /** Shown under the choice when the known voices could not be read. */
  voiceprintsFailure?: string | null;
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
      {p.voiceprintsFailure && (
        <p className="modal__error" role="status">
          {p.voiceprintsFailure}
        </p>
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

// Rules and texts of the Voiceprints section.
import type { VoiceprintRow } from "../api/answers";

export type { VoiceprintRow } from "../api/answers";

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

/** Rows by name, ignoring case and accents, so an accented initial sorts in its letter's place. */
export const sortVoiceprints = (rows: VoiceprintRow[]): VoiceprintRow[] => [...rows].sort((a, b) => byName.compare(a.display_name, b.display_name));

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const rematchSentence = (scanned: number, matched: number): string =>
  `Scanned ${count(scanned, "session")}, labelled ${count(matched, "new speaker")}.`;

/** The e-mail as stored: trimmed, null when blank. */
export const storedEmail = (typed: string): string | null => (typed.trim() === "" ? null : typed.trim());

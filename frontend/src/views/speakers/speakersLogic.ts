// The speakers editor's rules as data: sections, the count field, the invitees still missing and the
// texts that depend on the "Voices on" choice.
import { speakerNeedsReview } from "../session/sessionLogic";

export interface Speaker {
  cluster_id: number;
  display_name: string;
  email: string | null;
  voiceprint_id: string | null;
  match_confidence: number | null;
  is_user_labeled: boolean;
  sample_text: string | null;
  speech_ms: number;
  side: string;
}

export interface Invitee {
  display_name: string;
  role: string;
}

export type DiarizeChoice = "auto" | "others" | "mic" | "both";
export type SectionKey = "review" | "matched" | "manual";

export const needsReview = (s: Pick<Speaker, "is_user_labeled" | "match_confidence">) => speakerNeedsReview(s);

export const SECTION_TITLES: Record<SectionKey, string> = {
  review: "Needs review",
  matched: "Voice Matched",
  manual: "Manually Added",
};

export function sectionOf(s: Speaker): SectionKey {
  if (needsReview(s)) return "review";
  return s.voiceprint_id ? "matched" : "manual";
}

/** The non-empty sections of a group in their fixed order; rows keep the answer's order. */
export function sections(list: Speaker[]): Array<{ key: SectionKey; speakers: Speaker[] }> {
  return (["review", "matched", "manual"] as SectionKey[])
    .map((key) => ({ key, speakers: list.filter((s) => sectionOf(s) === key) }))
    .filter((g) => g.speakers.length > 0);
}

/** "Your room" and "Remote" when any voice is on the user's own microphone, else one unnamed group. */
export function groups(list: Speaker[]): Array<{ title: string | null; speakers: Speaker[] }> {
  if (!list.some((s) => s.side === "room")) return [{ title: null, speakers: list }];
  return [
    { title: "Your room", speakers: list.filter((s) => s.side === "room") },
    { title: "Remote", speakers: list.filter((s) => s.side !== "room") },
  ];
}

/** A whole number above 0, else none (auto-detect). */
export function parseExpectedCount(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isInteger(n) && n > 0 ? n : null;
}

const key = (s: string | null | undefined) => (s ?? "").trim().toLowerCase();

/** Invitees not yet present among the speakers, by a user-given name or any e-mail. */
export function missingInvitees(invitees: Invitee[], speakers: Speaker[]): Invitee[] {
  const known = new Set<string>();
  for (const s of speakers) {
    if (s.is_user_labeled && key(s.display_name)) known.add(key(s.display_name));
    if (key(s.email)) known.add(key(s.email));
  }
  return invitees.filter((i) => i.role !== "self" && key(i.display_name) !== "" && !known.has(key(i.display_name)));
}

/** The row's second line: e-mail, match percentage and whether a voiceprint is linked. */
export function rowLine(s: Pick<Speaker, "email" | "match_confidence" | "voiceprint_id">): string {
  const parts: string[] = [];
  if (s.email) parts.push(s.email);
  if (typeof s.match_confidence === "number") parts.push(`match ${Math.round(Math.min(1, Math.max(0, s.match_confidence)) * 100)}%`);
  if (s.voiceprint_id) parts.push("linked");
  return parts.join(" · ");
}

const VOICES_ON = '"Voices on"';

/** What a grouping that found no voices says, per choice. */
export function emptyResultHint(choice: DiarizeChoice): string {
  switch (choice) {
    case "mic":
      return `No voices found on your microphone track. If this was a regular call, set ${VOICES_ON} to Others (Attendees) and try again.`;
    case "others":
      return `No voices found in the system audio (the remote side of a call). For an in-person recording, set ${VOICES_ON} to Local mic and try again.`;
    case "both":
      return "No voices found on either track. The recording may be silent — Tamsu needs at least one clear ~1-second utterance.";
    default:
      return `No voices found in this recording. If people were in the room with you, set ${VOICES_ON} to Local mic; for a regular call, Others (Attendees).`;
  }
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const groupedText = (speakers: number, segments: number) => `Grouped ${plural(speakers, "voice")} (${plural(segments, "segment")}).`;

export const countLabel = (choice: DiarizeChoice) => (choice === "others" ? "Other speakers" : "Speakers");

export function countTooltip(choice: DiarizeChoice): string {
  if (choice === "others")
    return "Number of speakers besides you (your mic is a separate track). Setting this greatly increases accuracy. Leave blank to auto-detect.";
  if (choice === "auto")
    return "How many voices to find. For a regular call: people besides you. For an in-person recording: everyone, including you. Setting this greatly increases accuracy. Leave blank to auto-detect.";
  return "Total number of voices on the selected audio — include yourself if you spoke on it. Setting this greatly increases accuracy. Leave blank to auto-detect.";
}

export const CHOICES: Array<{ value: DiarizeChoice; label: string }> = [
  { value: "auto", label: "Auto (match recording)" },
  { value: "others", label: "Others (Attendees)" },
  { value: "mic", label: "Local mic" },
  { value: "both", label: "Both" },
];

/** A speaker record with every field present, from whatever the back end answered. */
export function speakerOf(r: Record<string, unknown>): Speaker {
  const str = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    cluster_id: typeof r.cluster_id === "number" ? r.cluster_id : -1,
    display_name: str(r.display_name) ?? "",
    email: str(r.email),
    voiceprint_id: str(r.voiceprint_id),
    match_confidence: typeof r.match_confidence === "number" ? r.match_confidence : null,
    is_user_labeled: r.is_user_labeled === true,
    sample_text: str(r.sample_text),
    speech_ms: typeof r.speech_ms === "number" ? r.speech_ms : 0,
    side: str(r.side) ?? "remote",
  };
}

export interface Voiceprint {
  id: string;
  display_name: string;
  email: string | null;
}

/** Sorted by name, case- and accent-blind; anything malformed is dropped. */
export function sortVoiceprints(list: unknown): Voiceprint[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((v): v is Record<string, unknown> => !!v && typeof v === "object" && typeof (v as Voiceprint).id === "string")
    .map((v) => ({ id: v.id as string, display_name: typeof v.display_name === "string" ? v.display_name : "", email: typeof v.email === "string" ? v.email : null }))
    .sort((a, b) => a.display_name.localeCompare(b.display_name, undefined, { sensitivity: "base" }));
}

/** The label dialog offers "Me" itself, so a voiceprint named "me" is left out there. */
export const labelDialogVoiceprints = (list: Voiceprint[]) => list.filter((v) => v.display_name.trim().toLowerCase() !== "me");

export const voiceprintOption = (v: Voiceprint) => (v.email ? `${v.display_name} · ${v.email}` : v.display_name);

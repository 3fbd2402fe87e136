// The analyzer's rules as data: the meetings and prompts offered, the prompt chosen, and the edited test.
import type { Prompt } from "../../api/answers";

export type { Prompt, AnalysisRecord } from "../../api/answers";

export interface MeetingEntry {
  session_id: string;
  title: string | null;
  created_at_unix_seconds: number;
  has_transcript?: boolean;
  has_dedup?: boolean;
}

export const ADHOC = "adhoc";
export const LAST_PROMPT_KEY = "tamsu:analyzer:lastPrompt";
/** The summary-style presets, offered after every other prompt. */
export const PRESET_IDS = ["builtin:tamsu", "builtin:zoom", "builtin:otter"];

/** Meetings with a transcript, newest first. */
export function offeredMeetings(list: MeetingEntry[]): MeetingEntry[] {
  return list.filter((s) => s.has_transcript || s.has_dedup).sort((a, b) => b.created_at_unix_seconds - a.created_at_unix_seconds);
}

/** The prompts in the answer's order with the presets moved to the end ("Ad Hoc…" follows them). */
export function orderPrompts(list: Prompt[]): Prompt[] {
  const rest = list.filter((p) => !PRESET_IDS.includes(p.id));
  const presets = PRESET_IDS.map((id) => list.find((p) => p.id === id)).filter((p): p is Prompt => !!p);
  return [...rest, ...presets];
}

/** The selection kept when it still exists, else the stored last prompt, else the first offered. */
export function choosePrompt(selected: string | null, stored: string | null, prompts: Prompt[]): string {
  const usable = (id: string | null): id is string => id === ADHOC || (id !== null && prompts.some((p) => p.id === id));
  if (usable(selected)) return selected;
  if (usable(stored)) return stored;
  return prompts[0]?.id ?? ADHOC;
}

/** Ad hoc: any text; a stored prompt: anything but its exact stored directive. */
export function isEdited(promptId: string, directive: string, prompts: Prompt[]): boolean {
  if (promptId === ADHOC) return directive.trim() !== "";
  const p = prompts.find((x) => x.id === promptId);
  return !!p && directive !== p.directive_md;
}

/** A stored prompt's edits are guarded; ad hoc text never is. */
export const guardsEdits = (promptId: string, directive: string, prompts: Prompt[]) => promptId !== ADHOC && isEdited(promptId, directive, prompts);

const timeFmt = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
export const shortTime = (unix: number) => timeFmt.format(new Date(unix * 1000));

export const meetingLabel = (m: MeetingEntry) => `${m.title && m.title !== "" ? m.title : m.session_id} — ${shortTime(m.created_at_unix_seconds)}`;

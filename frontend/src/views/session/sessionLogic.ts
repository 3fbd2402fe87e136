// The session view's rules as data: the first tab, the meta line, the date editor and the player.
import { formatDuration } from "../../api/format";
import { isImported } from "../library/libraryLogic";
import type { SummaryRecord, SpeakerRecord, ManifestLike } from "../../api/answers";

export type SessionTab = "summary" | "notes" | "transcript" | "participants" | "chat";
export const SESSION_TABS: SessionTab[] = ["summary", "notes", "transcript", "participants", "chat"];

export type { SpeakerRecord, SummaryRecord, ManifestLike } from "../../api/answers";

/** A speaker still needs a person: not named by the user, or matched with low confidence. */
export function speakerNeedsReview(s: SpeakerRecord): boolean {
  if (!s.is_user_labeled) return true;
  return typeof s.match_confidence === "number" && s.match_confidence < 0.7;
}

/** The tab a session opens on; null when the provider status is unknown (no automatic choice). */
export function defaultSessionTab(
  speakers: SpeakerRecord[],
  summary: SummaryRecord | null,
  providerState: string | null,
  transcriptMd: string | null = "",
): SessionTab | null {
  if (providerState === null) return null;
  if (speakers.some(speakerNeedsReview)) return "participants";
  if (!summary || summary.markdown.trim() === "" || providerState !== "Configured") return hasSpokenText(transcriptMd) ? "transcript" : "notes";
  return "summary";
}

/** Whether a transcript holds any words: headings alone (a notes-only meeting's) do not count. */
export const hasSpokenText = (md: string | null) => (md ?? "").split("\n").some((l) => l.trim() !== "" && !l.trimStart().startsWith("#"));

/** Where the meeting's recording stands, when not at a clean stop: still recording in this program, or
 * interrupted — a chunk left without a duration by a program that ended without stopping it, or a
 * recording recovered after that, as the library row's badge says. */
export type RecordingMark = "recording" | "interrupted" | null;

export function recordingMark(manifest: ManifestLike | null | undefined, recordingHere: boolean): RecordingMark {
  if (recordingHere) return "recording";
  if ((manifest?.chunks ?? []).some((c) => typeof c.duration_seconds !== "number")) return "interrupted";
  if (manifest?.interrupted || (manifest?.recording_segments ?? []).some((s) => s.interrupted)) return "interrupted";
  return null;
}

export function metaText(sessionId: string, manifest: ManifestLike | null | undefined, hasSummary: boolean, mark: RecordingMark = null): string {
  const total = (manifest?.chunks ?? []).reduce((a, c) => a + (typeof c.duration_seconds === "number" ? c.duration_seconds : 0), 0);
  // The same clock as the library row and the player: minutes rounded up read 2m for 1:46.
  let t = formatDuration(total);
  if (mark === "recording") t += " · still recording";
  if (mark === "interrupted") t += " · interrupted";
  if (!hasSummary) t += " · not summarized yet";
  if (isImported(sessionId)) t += " · Imported";
  return t;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The local date (YYYY-MM-DD) and time (HH:MM) of a Unix time, for the date editor. */
export function dateFields(unix: number): { date: string; time: string } {
  const d = new Date(unix * 1000);
  return { date: `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`, time: `${two(d.getHours())}:${two(d.getMinutes())}` };
}

/** Whole Unix seconds of local fields, or null for an empty or unreadable date. */
export function fieldsToUnix(date: string, time: string): number | null {
  const dm = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!dm) return null;
  const tm = /^(\d{1,2}):(\d{2})$/.exec(time.trim() === "" ? "00:00" : time.trim());
  if (!tm) return null;
  const d = new Date(Number(dm[1]), Number(dm[2]) - 1, Number(dm[3]), Number(tm[1]), Number(tm[2]), 0);
  const s = Math.floor(d.getTime() / 1000);
  return Number.isFinite(s) ? s : null;
}

/** What the date editor sends: only a changed field leads to a new time (unchanged sends nothing). */
export function dateEditResult(current: number, initial: { date: string; time: string }, now: { date: string; time: string }): number | null {
  if (now.date.trim() === "") return null;
  if (now.date === initial.date && now.time === initial.time) return null;
  const s = fieldsToUnix(now.date, now.time);
  return s === null || s === current ? null : s;
}

export function playbackType(bytes: Uint8Array): string {
  return bytes.length >= 4 && bytes[0] === 82 && bytes[1] === 73 && bytes[2] === 70 && bytes[3] === 70 ? "audio/wav" : "audio/ogg; codecs=opus";
}

export function audioErrorText(code: number, message?: string | null): string {
  const names: Record<number, string> = { 1: "aborted", 2: "network error", 3: "decode error", 4: "source not supported / not found" };
  const name = names[code] ?? `unknown (${code})`;
  return message ? `${name}: ${message}` : name;
}

/** A player position (whole seconds passed) or, with `nearest`, a length (to the nearest second, as
 * `formatDuration` has it) as m:ss (h:mm:ss from an hour on); null while the length is unknown. */
export function playerClock(seconds: number, nearest = false): string | null {
  if (!Number.isFinite(seconds) || seconds < 0) return null;
  const s = nearest ? Math.round(seconds) : Math.floor(seconds);
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(s / 3600);
  return h > 0 ? `${h}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}` : `${Math.floor(s / 60)}:${two(s % 60)}`;
}

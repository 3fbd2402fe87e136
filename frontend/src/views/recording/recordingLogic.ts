// The record view's rules that need no page: titles, the start request, mic choice, clock and level.
import { formatHms } from "../../api/format";
import { rmsToLevel } from "../../components/meterMath";
import type { CalendarLink, StartRequest } from "../../api/commands";

export type Stage = "picking" | "starting" | "recording" | "stopping" | "stopped";

export interface AudioSource {
  id: number;
  kind: string;
  description: string;
}

export interface EventSeed {
  title?: string;
  tag_id?: string | null;
  calendar_link?: CalendarLink | null;
  attendees?: Array<{ display_name?: string | null; email?: string | null }>;
}

/** "3:07PM - Ad hoc": the local time in 12-hour form, midnight and noon as 12. */
export function defaultTitle(now: Date): string {
  const h = now.getHours() % 12 || 12;
  const m = String(now.getMinutes()).padStart(2, "0");
  return `${h}:${m}${now.getHours() < 12 ? "AM" : "PM"} - Ad hoc`;
}

export const micsOf = (sources: unknown): AudioSource[] =>
  Array.isArray(sources) ? (sources as AudioSource[]).filter((s) => s && s.kind === "mic") : [];

/** The configured default mic when it is listed, else the first mic, else none. */
export function pickMic(mics: readonly AudioSource[], defaultId: number | null | undefined): number | null {
  if (defaultId !== null && defaultId !== undefined && mics.some((m) => m.id === defaultId)) return defaultId;
  return mics.length > 0 ? mics[0].id : null;
}

export const usableMic = (id: number | null | undefined): id is number => typeof id === "number" && Number.isFinite(id) && id > 0;

/** Why a start cannot go ahead, or null when it can. */
export function startBlocker(selected: number | null | undefined, micCount: number): string | null {
  if (usableMic(selected)) return null;
  return micCount === 0
    ? "No microphones detected. Connect a microphone and try again."
    : "No microphone selected. Pick one from the dropdown above.";
}

export interface StartInput {
  micId: number;
  onlyMe: boolean;
  title: string;
  tagIds: readonly string[];
  seed?: EventSeed | null;
}

/** The `start_recording` request; empty tag lists and seedless attendees are left out. */
export function buildStartRequest(p: StartInput): StartRequest {
  const title = p.title.trim();
  const tagIds = [...p.tagIds];
  if (p.seed?.tag_id && !tagIds.includes(p.seed.tag_id)) tagIds.push(p.seed.tag_id);
  const req: StartRequest = {
    mic_source_id: p.micId,
    system_source_id: null,
    single_local_speaker: p.onlyMe,
    session_id: null,
    title: title === "" ? null : title,
  };
  if (tagIds.length > 0) req.tag_ids = tagIds;
  req.calendar_link = p.seed?.calendar_link ?? null;
  if (p.seed) {
    req.attendees = (p.seed.attendees ?? [])
      .map((a) => ({ display_name: (a.display_name || a.email || "").trim(), role: "other" as const }))
      .filter((a) => a.display_name !== "");
  }
  return req;
}

/** Whole seconds since the start by the wall clock; never negative. */
export const elapsedSince = (startedAt: number, nowMs: number) => Math.max(0, Math.floor(nowMs / 1000) - startedAt);

/** The notebook's clock: the paused-at time while paused (the elapsed time when that is unknown). */
export function clockText(stage: Stage, elapsed: number, pausedAt: number | null): string {
  return formatHms(stage === "stopped" && pausedAt !== null ? pausedAt : elapsed);
}

/** The notebook's level from a "recording:mic-level" peak: the meter's own mapping. */
export const levelFromPeak = (peak: unknown) => rmsToLevel(peak);

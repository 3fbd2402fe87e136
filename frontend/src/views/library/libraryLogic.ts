// The library list's rules as data: order, the tag filter, the pane's selection and the list width.
import type { Tag } from "../../stores/tags";

export interface SessionEntry {
  session_id: string;
  created_at_unix_seconds: number;
  title: string | null;
  tag_ids: string[];
  interrupted: boolean;
  finalized_at_unix_seconds: number | null;
  duration_seconds: number | null;
}

export const LIST_WIDTH_KEY = "tamsu.library.listWidth";
export const LIST_WIDTH_MIN = 180;
export const LIST_WIDTH_MAX = 700;
export const LIST_WIDTH_DEFAULT = 300;
export const IMPORT_PREFIX = "tamsu-import-";

/** Newest first; equal times keep the answer's order (the sort is stable). */
export function sortSessions(list: SessionEntry[]): SessionEntry[] {
  return [...list].sort((a, b) => b.created_at_unix_seconds - a.created_at_unix_seconds);
}

/** Sessions carrying every selected tag; all of them when none is selected. */
export function visibleSessions(list: SessionEntry[], selectedTags: string[]): SessionEntry[] {
  if (selectedTags.length === 0) return list;
  return list.filter((s) => selectedTags.every((t) => (s.tag_ids ?? []).includes(t)));
}

/** The asked session when it is visible, else the newest visible one that is not recording. */
export function effectiveSelection(visible: SessionEntry[], selected: string | undefined, recordingId: string | undefined): string | null {
  if (selected && visible.some((s) => s.session_id === selected)) return selected;
  return visible.find((s) => s.session_id !== recordingId)?.session_id ?? null;
}

/** Tags of the store (in its order) that at least one listed session carries. */
export function usedTags(tags: Tag[], list: SessionEntry[]): Tag[] {
  const used = new Set(list.flatMap((s) => s.tag_ids ?? []));
  return tags.filter((t) => used.has(t.id));
}

export function clampListWidth(w: number): number {
  return Math.min(LIST_WIDTH_MAX, Math.max(LIST_WIDTH_MIN, w));
}

/** A stored width counts only when it is a finite number inside the bounds. */
export function storedListWidth(raw: string | null): number {
  if (raw === null || raw.trim() === "") return LIST_WIDTH_DEFAULT;
  const n = Number(raw);
  return Number.isFinite(n) && n >= LIST_WIDTH_MIN && n <= LIST_WIDTH_MAX ? n : LIST_WIDTH_DEFAULT;
}

export const isImported = (sessionId: string) => sessionId.startsWith(IMPORT_PREFIX);

const dateFmt = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
const clockFmt = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
const fullFmt = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export const formatShortDate = (unix: number) => dateFmt.format(new Date(unix * 1000));
export const formatClock = (unix: number) => clockFmt.format(new Date(unix * 1000));
export const formatFullDateTime = (unix: number) => fullFmt.format(new Date(unix * 1000));

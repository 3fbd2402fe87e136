// The calendar's rules: time labels, the live mark, the record-view seed and the sync sentence.
import type { EventSeed } from "../recording/recordingLogic";
import type { RefreshResult, UpcomingEvent } from "../../api/answers";

export type { Attendee, UpcomingEvent, RefreshResult } from "../../api/answers";

/** "1 calendar", "2 calendars". */
export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { weekday: "short", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });

/** Local midnight at the start of `now`'s day, in seconds. */
export function startOfToday(now: Date): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

/** The label of a start time `t` (seconds) seen at `now`. */
export function eventTimeLabel(t: number, now: Date = new Date()): string {
  const delta = t - now.getTime() / 1000;
  if (delta > -3600 && delta < 0) return "now";
  if (delta >= 0 && delta < 3600) return `in ${Math.max(1, Math.round(delta / 60))}m`;
  const start = new Date(t * 1000);
  if (start.toDateString() === now.toDateString()) return timeFormat.format(start);
  return dateTimeFormat.format(start);
}

/** Whether the event runs at `nowSeconds`: start included, end excluded. */
export function isLive(e: Pick<UpcomingEvent, "start_unix_seconds" | "end_unix_seconds">, nowSeconds: number): boolean {
  return nowSeconds >= e.start_unix_seconds && nowSeconds < e.end_unix_seconds;
}

/** The record view's seed for an event. */
export function eventSeedFromEvent(e: UpcomingEvent): EventSeed {
  return {
    title: e.title,
    tag_id: e.subscription_tag_id ?? null,
    calendar_link: {
      provider: e.subscription_id,
      event_id: e.uid,
      recurrence_id: null,
      planned_start_unix_seconds: e.start_unix_seconds,
      planned_end_unix_seconds: e.end_unix_seconds,
    },
    attendees: e.attendees ?? [],
  };
}

/** The events listed: those starting at or after today's local midnight, in the order given. */
export function visibleEvents(events: UpcomingEvent[], now: Date): UpcomingEvent[] {
  const midnight = startOfToday(now);
  return events.filter((e) => e.start_unix_seconds >= midnight);
}

/** "Synced 1 calendar · 3 events · 2 issues." */
export function syncStatusText(r: RefreshResult): string {
  const errors = r.errors ?? [];
  let s = `Synced ${plural(r.subscriptions_scanned, "calendar")} · ${plural(r.events_loaded, "event")}`;
  if (errors.length > 0) s += ` · ${plural(errors.length, "issue")}`;
  return s + ".";
}

/** "No upcoming events in the next 1 day." — the part before the hint. */
export const emptyText = (days: number) => `No upcoming events in the next ${plural(days, "day")}. Try a wider window, or click `;

/** The subtitle under an event's title: calendar name, attendee count, location. */
export function eventMeta(e: UpcomingEvent): string {
  let s = e.subscription_name ?? "";
  const n = e.attendees?.length ?? 0;
  if (n > 0) s += ` · ${plural(n, "attendee")}`;
  if (e.location) s += ` · ${e.location}`;
  return s;
}

// Which upcoming event is reminded at a scan.
import type { UpcomingEvent } from "../calendar/calendarLogic";

/** How long after its start an event may still be reminded. */
export const LATE_SECONDS = 30;
export const DEFAULT_LEAD_SECONDS = 60;

export interface ScanInput {
  events: UpcomingEvent[];
  nowSeconds: number;
  /** `reminder_lead_seconds`; absent means the default. */
  lead?: number | null;
  recordingState?: string | null;
  reminded: ReadonlySet<string>;
}

/** The event to remind now, or null: the earliest not yet reminded that starts within the lead or began under 30 s ago. */
export function dueReminder(s: ScanInput): UpcomingEvent | null {
  const lead = typeof s.lead === "number" ? s.lead : DEFAULT_LEAD_SECONDS;
  if (lead <= 0 || s.recordingState === "recording" || s.recordingState === "paused") return null;
  let best: UpcomingEvent | null = null;
  for (const e of s.events) {
    if (s.reminded.has(e.uid)) continue;
    const until = e.start_unix_seconds - s.nowSeconds;
    if (until > lead || until <= -LATE_SECONDS) continue;
    if (!best || e.start_unix_seconds < best.start_unix_seconds) best = e;
  }
  return best;
}

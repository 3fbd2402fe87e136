// The Calendars section's texts: the masked feed address and the refresh sentence.
import { plural, type RefreshResult } from "../views/calendar/calendarLogic";

/**
 * What the table shows of a feed address: its origin and "/…". The address itself is a secret (anyone
 * holding it reads the calendar) and services put the secret part anywhere in the path or query, so
 * nothing past the host is shown; an address that does not parse shows as "…".
 */
export function maskFeedUrl(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return "…";
  }
  // webcal:// is not a special scheme, so its origin reads "null"; the host still says which service.
  const origin = u.origin !== "null" ? u.origin : u.host ? `${u.protocol}//${u.host}` : "";
  return origin === "" ? "…" : `${origin}/…`;
}

/** "Loaded 3 events from 2 calendars (1 error)." */
export function refreshMessage(r: RefreshResult): string {
  const errors = r.errors ?? [];
  let s = `Loaded ${plural(r.events_loaded, "event")} from ${plural(r.subscriptions_scanned, "calendar")}`;
  if (errors.length > 0) s += ` (${plural(errors.length, "error")})`;
  return s + ".";
}

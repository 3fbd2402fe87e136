// The upcoming events of the subscribed calendars: sync, hide single events, start a recording from one.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import type { EventSeed } from "../recording/recordingLogic";
import {
  emptyText,
  eventMeta,
  eventSeedFromEvent,
  eventTimeLabel,
  isLive,
  syncStatusText,
  visibleEvents,
  type UpcomingEvent,
} from "./calendarLogic";
import "../../styles/calendar.css";

const WINDOWS: Array<[string, number]> = [
  ["Today", 1],
  ["3 days", 3],
  ["7 days", 7],
  ["14 days", 14],
  ["30 days", 30],
];
// Redraws so that labels and live marks move on; each drawing reads the clock itself.
const REDRAW_MS = 60_000;

export function CalendarView({ onStartRecording }: { onStartRecording: (seed: EventSeed) => void }) {
  const [events, setEvents] = useState<UpcomingEvent[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [days, setDays] = useState(7);
  const [, setTick] = useState(0);

  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), REDRAW_MS);
    return () => clearInterval(t);
  }, []);

  const load = useCallback(async () => {
    setError(null);
    try {
      const list = await api.listUpcomingEvents({ days });
      setEvents(Array.isArray(list) ? list : []);
    } catch (e) {
      setError(errorText(e));
      setEvents([]);
    }
  }, [days]);

  useEffect(() => {
    void load();
  }, [load]);

  const sync = async () => {
    setSyncing(true);
    setError(null);
    setStatus(null);
    try {
      const r = await api.refreshCalendars();
      setStatus(syncStatusText(r));
      // Loading clears the error line, so the feeds' errors are set after it.
      await load();
      if (r.errors?.length) setError(r.errors.join("\n"));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSyncing(false);
    }
  };

  const dismiss = async (e: UpcomingEvent) => {
    try {
      await api.dismissCalendarEvent(e.subscription_id, e.uid);
      await load();
    } catch (err) {
      setError(errorText(err));
    }
  };

  const now = new Date();
  const nowSeconds = Math.floor(now.getTime() / 1000);
  const shown = events ? visibleEvents(events, now) : null;

  return (
    <div className="calendar-view">
      <div className="calendar-view__head">
        <h1 className="h1">Calendar</h1>
        <label className="calendar-view__window meta">
          Window:{" "}
          <select value={days} onChange={(e) => setDays(Number(e.target.value))}>
            {WINDOWS.map(([label, n]) => (
              <option key={n} value={n}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <button className="btn" disabled={syncing} onClick={() => void sync()}>
          {syncing ? "Syncing…" : "↻ Sync"}
        </button>
      </div>
      {status && <p className="calendar-view__status">{status}</p>}
      {error && <p className="calendar-view__error">{error}</p>}
      <div className="calendar-view__list">
        {shown === null ? (
          <p className="meta">Loading…</p>
        ) : shown.length === 0 ? (
          <p className="meta calendar-view__empty">
            {emptyText(days)}
            <em>↻ Sync</em> to fetch the latest from your calendars.
          </p>
        ) : (
          shown.map((e) => {
            const live = isLive(e, nowSeconds);
            return (
              <div
                key={e.id}
                role="button"
                tabIndex={0}
                className={live ? "event-card event-card--live" : "event-card"}
                data-uid={e.uid}
                title="Click to start a recording pre-filled with this event's title, attendees, and auto-tag."
                onClick={() => onStartRecording(eventSeedFromEvent(e))}
                onKeyDown={(k) => {
                  if (k.target === k.currentTarget && (k.key === "Enter" || k.key === " ")) {
                    k.preventDefault();
                    onStartRecording(eventSeedFromEvent(e));
                  }
                }}
              >
                <span className="event-card__bar" style={{ background: e.subscription_color || "var(--gold)" }} />
                <span className="event-card__time">{eventTimeLabel(e.start_unix_seconds, now)}</span>
                <span className="event-card__body">
                  <span className="event-card__title">
                    {live && <span className="event-card__live">● Now</span>}
                    {e.title}
                  </span>
                  <span className="event-card__meta meta">{eventMeta(e)}</span>
                </span>
                <button
                  className="event-card__dismiss"
                  aria-label="Dismiss event"
                  title="Dismiss — hide from this list (persists across syncs)"
                  onClick={(c) => {
                    c.stopPropagation();
                    void dismiss(e);
                  }}
                >
                  ×
                </button>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}

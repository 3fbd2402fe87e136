// Watches the upcoming events in the main window and raises the reminder window for the next one.
import { useEffect, useRef } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";
import { api } from "../../api/client";
import { eventSeedFromEvent, type UpcomingEvent } from "../calendar/calendarLogic";
import type { EventSeed } from "../recording/recordingLogic";
import { dueReminder } from "./reminderLogic";
import { userAction } from "../../stores/notices";
import { ignoreBackgroundFailure } from "../../api/failures";

export const SCAN_MS = 30_000;

export function ReminderScheduler({ calendar, onStart }: { calendar: boolean; onStart: (seed: EventSeed) => void }) {
  // Kept while this component stays mounted: leaving the main phase forgets them.
  const reminded = useRef(new Set<string>());
  const last = useRef<UpcomingEvent | null>(null);
  const start = useRef(onStart);
  start.current = onStart;

  useEffect(() => {
    let gone = false;
    const stop = listen("tamsu://reminder/open", () => {
      const e = last.current;
      if (!e || gone) return;
      userAction("show the main window", api.showMainWindow());
      start.current(eventSeedFromEvent(e));
    });
    return () => {
      gone = true;
      unlistenWhenReady(stop);
    };
  }, []);

  useEffect(() => {
    if (!calendar) return;
    let gone = false;
    const scan = async () => {
      try {
        const [events, settings, snapshot] = await Promise.all([
          api.listUpcomingEvents({ days: 1 }),
          api.readSettings(),
          // Unknown whether a recording runs: the reminder shows as it would without one.
          ignoreBackgroundFailure(api.recordingSnapshot(), null),
        ]);
        if (gone) return;
        const due = dueReminder({
          events: Array.isArray(events) ? events : [],
          nowSeconds: Math.floor(Date.now() / 1000),
          lead: settings?.reminder_lead_seconds,
          recordingState: snapshot?.state,
          reminded: reminded.current,
        });
        if (!due) return;
        reminded.current.add(due.uid);
        last.current = due;
        await api.showReminderWindow(due.title ?? "");
      } catch {
        // The next period tries again.
      }
    };
    void scan();
    // A plain timer: the main window may be hidden in the tray while a meeting comes up.
    const t = setInterval(() => void scan(), SCAN_MS);
    return () => {
      gone = true;
      clearInterval(t);
    };
  }, [calendar]);

  return null;
}

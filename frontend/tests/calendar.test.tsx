import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent, installTransport } from "../src/api/bridge";
import { ConfirmHost } from "../src/components/ConfirmDialog";
import { maskFeedUrl, refreshMessage } from "../src/settings/calendarsLogic";
import { CalendarsSection } from "../src/settings/CalendarsSection";
import { CalendarView } from "../src/views/calendar/CalendarView";
import { eventSeedFromEvent, eventTimeLabel, isLive, syncStatusText, type UpcomingEvent } from "../src/views/calendar/calendarLogic";
import { ReminderCard } from "../src/views/reminder/ReminderCard";
import { dueReminder } from "../src/views/reminder/reminderLogic";
import { ReminderScheduler } from "../src/views/reminder/ReminderScheduler";
import { domHost } from "./domHost";
import { failingShell } from "./failingShell";

const at = (h: number, m = 0, s = 0, day = 18) => new Date(2026, 11, day, h, m, s);
const sec = (d: Date) => Math.floor(d.getTime() / 1000);
const hhmm = (d: Date) => new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" }).format(d);
const weekday = (d: Date) => new Intl.DateTimeFormat(undefined, { weekday: "short" }).format(d);

describe("eventTimeLabel", () => {
  const now = at(10);
  it.each([
    ["starting this second", 0, "in 1m"],
    ["30 s away", 30, "in 1m"],
    ["89 s away", 89, "in 1m"],
    ["59 min 40 s away", 3580, "in 60m"],
    ["1 s ago", -1, "now"],
    ["20 min ago", -1200, "now"],
    ["59 min 59 s ago", -3599, "now"],
  ])("%s reads %j", (_, d, label) => expect(eventTimeLabel(sec(now) + d, now)).toBe(label));

  it("an hour away or more, or an hour ago or more, on today's date reads the time of day", () => {
    expect(eventTimeLabel(sec(at(11)), now)).toBe(hhmm(at(11)));
    expect(eventTimeLabel(sec(at(9)), now)).toBe(hhmm(at(9)));
  });

  it("across midnight: within the hour counts down, later reads the weekday and date", () => {
    const late = at(23, 50);
    expect(eventTimeLabel(sec(at(0, 30, 0, 19)), late)).toBe("in 40m");
    const label = eventTimeLabel(sec(at(1, 30, 0, 19)), late);
    expect(label).toContain(weekday(at(1, 30, 0, 19)));
    expect(label).toContain("19");
    expect(label).toContain("30");
    expect(eventTimeLabel(sec(at(23, 30, 0, 17)), at(0, 10))).toBe("now");
  });
});

describe("live mark", () => {
  const e = { start_unix_seconds: 100, end_unix_seconds: 200 };
  it.each([
    [99, false],
    [100, true],
    [199, true],
    [200, false],
  ])("at %i: %s", (now, live) => expect(isLive(e, now)).toBe(live));
});

const event = (over: Partial<UpcomingEvent> = {}): UpcomingEvent => ({
  id: "sub1:uid1",
  uid: "uid1",
  subscription_id: "sub1",
  subscription_name: "Work",
  subscription_color: "",
  subscription_tag_id: "tag1",
  title: "Planning",
  start_unix_seconds: 1000,
  end_unix_seconds: 4600,
  location: "",
  attendees: [{ display_name: "Ann", email: "ann@example.com" }],
  ...over,
});

describe("eventSeedFromEvent", () => {
  it("carries the title, tag, calendar link and attendees", () => {
    expect(eventSeedFromEvent(event())).toEqual({
      title: "Planning",
      tag_id: "tag1",
      calendar_link: { provider: "sub1", event_id: "uid1", recurrence_id: null, planned_start_unix_seconds: 1000, planned_end_unix_seconds: 4600 },
      attendees: [{ display_name: "Ann", email: "ann@example.com" }],
    });
  });
  it("an event without a subscription tag gives a null tag", () => {
    expect(eventSeedFromEvent(event({ subscription_tag_id: null })).tag_id).toBeNull();
  });
});

describe("sync and refresh sentences", () => {
  it.each([
    [1, 1, 0, "Synced 1 calendar · 1 event."],
    [1, 1, 2, "Synced 1 calendar · 1 event · 2 issues."],
    [2, 0, 1, "Synced 2 calendars · 0 events · 1 issue."],
  ])("sync %i/%i/%i", (s, n, e, text) =>
    expect(syncStatusText({ subscriptions_scanned: s, events_loaded: n, errors: Array(e).fill("x") })).toBe(text),
  );
  it.each([
    [1, 2, 1, "Loaded 1 event from 2 calendars (1 error)."],
    [5, 1, 0, "Loaded 5 events from 1 calendar."],
    [0, 3, 2, "Loaded 0 events from 3 calendars (2 errors)."],
  ])("refresh %i/%i/%i", (n, s, e, text) =>
    expect(refreshMessage({ subscriptions_scanned: s, events_loaded: n, errors: Array(e).fill("x") })).toBe(text),
  );
});

describe("maskFeedUrl", () => {
  it.each([
    ["https://calendar.example.com/calendar/ical/private-abc/basic.ics?x=1", "https://calendar.example.com/…"],
    ["https://user:secret@example.com:8443/a/token/calendar.ics#f", "https://example.com:8443/…"],
    ["webcal://p01-caldav.example.com/published/2/SECRET", "webcal://p01-caldav.example.com/…"],
    ["http://127.0.0.1:8080/feed.ics", "http://127.0.0.1:8080/…"],
    ["not a url private-abc", "…"],
    ["", "…"],
  ])("%s → %s", (url, shown) => expect(maskFeedUrl(url)).toBe(shown));
});

const NOW = at(10);
const nowSec = sec(NOW);

describe("dueReminder", () => {
  const scan = (starts: number[], over: { lead?: number | null; recordingState?: string; reminded?: string[] } = {}) =>
    dueReminder({
      events: starts.map((d, i) => event({ uid: `u${i}`, start_unix_seconds: nowSec + d })),
      nowSeconds: nowSec,
      lead: over.lead === undefined ? 60 : over.lead,
      recordingState: over.recordingState,
      reminded: new Set(over.reminded ?? []),
    })?.uid ?? null;
  it.each([
    ["59 s ahead", [59], {}, "u0"],
    ["61 s ahead", [61], {}, null],
    ["started 29 s ago", [-29], {}, "u0"],
    ["started 30 s ago", [-30], {}, null],
    ["lead 0", [10], { lead: 0 }, null],
    ["lead absent (60)", [59], { lead: null }, "u0"],
    ["lead 300", [299], { lead: 300 }, "u0"],
    ["recording", [10], { recordingState: "recording" }, null],
    ["paused", [10], { recordingState: "paused" }, null],
    ["stopped", [10], { recordingState: "stopped" }, "u0"],
    ["already reminded", [10], { reminded: ["u0"] }, null],
    ["earliest of two", [40, 20], {}, "u1"],
    ["the other one once the first is reminded", [40, 20], { reminded: ["u1"] }, "u0"],
  ])("%s", (_, starts, over, uid) => expect(scan(starts as number[], over as never)).toBe(uid));
});

const { host, render, settle, $, button } = domHost();
const names = (calls: { name: string }[]) => calls.map((c) => c.name).filter((n) => !n.startsWith("plugin:"));
afterEach(() => vi.useRealTimers());

describe("ReminderScheduler", () => {
  beforeEach(() => vi.useFakeTimers({ now: NOW, toFake: ["Date", "setInterval", "clearInterval"] }));
  const shell = (events: UpcomingEvent[], settings: Record<string, unknown> = {}) =>
    failingShell({
      list_upcoming_events: () => events,
      read_settings: () => settings,
      recording_snapshot: () => {
        throw { message: "no snapshot" };
      },
      show_reminder_window: () => null,
      show_main_window: () => null,
    });
  const shown = (calls: { name: string; args: any }[]) => calls.filter((c) => c.name === "show_reminder_window").map((c) => c.args.title);
  const tick = async () => {
    act(() => vi.advanceTimersByTime(30_000));
    await settle();
  };

  it("two events due together: the earlier first, the other 30 s later, each once; a failed snapshot counts as none", async () => {
    const calls = shell([event({ uid: "b", title: "Second", start_unix_seconds: nowSec + 50 }), event({ uid: "a", title: "First", start_unix_seconds: nowSec + 20 })]);
    render(<ReminderScheduler calendar onStart={() => undefined} />);
    await settle();
    expect(shown(calls)).toEqual(["First"]);
    await tick();
    expect(shown(calls)).toEqual(["First", "Second"]);
    await tick();
    expect(shown(calls)).toEqual(["First", "Second"]);
  });

  it("without the calendar flag nothing is asked", async () => {
    const calls = shell([event({ start_unix_seconds: nowSec + 5 })]);
    render(<ReminderScheduler calendar={false} onStart={() => undefined} />);
    await settle();
    await tick();
    expect(names(calls)).toEqual([]);
  });

  it("open: the main window comes forward with the last reminded event's seed; before any reminder nothing happens", async () => {
    const calls = shell([event({ start_unix_seconds: nowSec + 90 })]);
    const onStart = vi.fn();
    render(<ReminderScheduler calendar onStart={onStart} />);
    await settle();
    act(() => deliverEvent("tamsu://reminder/open", null));
    expect(onStart).not.toHaveBeenCalled();
    act(() => vi.setSystemTime(new Date(NOW.getTime() + 40_000)));
    await tick();
    act(() => deliverEvent("tamsu://reminder/open", null));
    await settle();
    expect(onStart).toHaveBeenCalledWith(eventSeedFromEvent(event({ start_unix_seconds: nowSec + 90 })));
    expect(names(calls)).toContain("show_main_window");
  });

  it("reminder_lead_seconds 0 shows nothing", async () => {
    const calls = shell([event({ start_unix_seconds: nowSec + 5 })], { reminder_lead_seconds: 0 });
    render(<ReminderScheduler calendar onStart={() => undefined} />);
    await settle();
    expect(shown(calls)).toEqual([]);
  });
});

describe("ReminderCard", () => {
  it("shows the payload, 'A meeting' when empty, the full title as tooltip, and reads again on reminder:show", async () => {
    let title: string | null = null;
    const calls = failingShell({ reminder_payload: () => title, reminder_action: () => null }, "reminder");
    render(<ReminderCard />);
    await settle();
    expect($(".reminder__bar")!.textContent).toBe("Meeting starting");
    expect($(".reminder__title")!.textContent).toBe("A meeting");
    title = "<b>Standup</b>";
    act(() => deliverEvent("reminder:show", title));
    await settle();
    expect($(".reminder__title")!.textContent).toBe("<b>Standup</b>");
    expect($(".reminder__title")!.getAttribute("title")).toBe("<b>Standup</b>");
    expect(host().querySelector("b")).toBeNull();
    expect($(".reminder__bar")!.hasAttribute("data-drag-region")).toBe(true);
    expect($(".reminder__title")!.hasAttribute("data-drag-region")).toBe(true);
    await act(async () => button("Open").click());
    await act(async () => button("Dismiss").click());
    await settle();
    expect(calls.filter((c) => c.name === "reminder_action").map((c) => c.args.open)).toEqual([true, false]);
  });

  it("a show sent while the card still wires its listener is not lost: the payload is read once it is wired", async () => {
    // The subscription is held until the back end has taken a show the card could not hear.
    let title = "";
    let wired!: () => void;
    const subscribed = new Promise<void>((r) => (wired = r));
    installTransport({
      label: "reminder",
      async post(name) {
        const answer = (v: unknown) => new Response(JSON.stringify(v), { headers: { "Content-Type": "application/json" } });
        if (name === "plugin:event|listen") return subscribed.then(() => answer(1));
        if (name === "reminder_payload") return answer(title);
        return answer(null);
      },
      startEvents() {},
    });
    render(<ReminderCard />);
    await settle();
    title = "Design review";
    act(() => deliverEvent("reminder:show", title));
    await settle();
    wired();
    await settle();
    await settle();
    expect($(".reminder__title")!.textContent).toBe("Design review");
  });
});

describe("CalendarView", () => {
  beforeEach(() => vi.useFakeTimers({ now: NOW, toFake: ["Date"] }));

  it("lists today's events in order with labels and the live pill; yesterday's is left out", async () => {
    failingShell({
      list_upcoming_events: () => [
        event({ id: "y", title: "Yesterday", start_unix_seconds: sec(at(9, 0, 0, 17)), end_unix_seconds: nowSec + 600 }),
        event({ id: "l", title: "Live", start_unix_seconds: nowSec - 1200, end_unix_seconds: nowSec + 600 }),
        event({ id: "s", title: "Soon", start_unix_seconds: nowSec + 30, attendees: [], location: "Room 1" }),
      ],
    });
    render(<CalendarView onStartRecording={() => undefined} />);
    await settle();
    const cards = [...host().querySelectorAll(".event-card")];
    expect(cards.map((c) => c.querySelector(".event-card__title")!.textContent)).toEqual(["● NowLive", "Soon"]);
    expect(cards.map((c) => c.querySelector(".event-card__time")!.textContent)).toEqual(["now", "in 1m"]);
    expect(cards[0].className).toBe("event-card event-card--live");
    expect(cards[0].querySelector(".event-card__meta")!.textContent).toBe("Work · 1 attendee");
    expect(cards[1].querySelector(".event-card__meta")!.textContent).toBe("Work · Room 1");
  });

  it("a sync with errors reports, lists the errors and reloads; dismiss does not start a recording", async () => {
    let list = [event({ start_unix_seconds: nowSec + 7200, end_unix_seconds: nowSec + 9000 })];
    const calls = failingShell({
      list_upcoming_events: () => list,
      refresh_calendars: () => ({ subscriptions_scanned: 1, events_loaded: 1, errors: ["feed A: 404", "feed B: bad"] }),
      dismiss_calendar_event: () => {
        list = [];
        return null;
      },
    });
    const onStart = vi.fn();
    render(<CalendarView onStartRecording={onStart} />);
    await settle();
    await act(async () => button("↻ Sync").click());
    await settle();
    expect($(".calendar-view__status")!.textContent).toBe("Synced 1 calendar · 1 event · 2 issues.");
    expect($(".calendar-view__error")!.textContent).toBe("feed A: 404\nfeed B: bad");
    await act(async () => ($<HTMLButtonElement>(".event-card__dismiss")!).click());
    await settle();
    expect(onStart).not.toHaveBeenCalled();
    expect(calls.find((c) => c.name === "dismiss_calendar_event")!.args).toEqual({ subscriptionId: "sub1", uid: "uid1" });
    expect($(".calendar-view__empty")!.textContent).toBe(
      "No upcoming events in the next 7 days. Try a wider window, or click ↻ Sync to fetch the latest from your calendars.",
    );
  });

  it("a failed load shows the error and the empty text; the window select asks again", async () => {
    const calls = failingShell({
      list_upcoming_events: () => {
        throw { message: "vault is locked" };
      },
    });
    render(<CalendarView onStartRecording={() => undefined} />);
    await settle();
    expect($(".calendar-view__error")!.textContent).toBe("vault is locked");
    const select = $<HTMLSelectElement>("select")!;
    await act(async () => {
      select.value = "1";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(calls.filter((c) => c.name === "list_upcoming_events").map((c) => c.args.req.days)).toEqual([7, 1]);
    expect($(".calendar-view__empty")!.textContent).toContain("in the next 1 day.");
  });
});

describe("CalendarsSection", () => {
  const sub = { id: "s1", name: "Work", url: "https://cal.example.com/private-abc/basic.ics?x=1", enabled: true, color_hex: "#336699", tag_id: "t1" };
  const shell = () =>
    failingShell({
      list_calendar_subscriptions: () => [sub],
      list_tags: () => [{ id: "t1", name: "Client", color_hex: "#abc", created_at_unix_seconds: 0, use_count: 0 }],
      update_calendar_subscription: () => null,
      delete_calendar_subscription: () => null,
    });

  it("masks the feed address everywhere on the page", async () => {
    shell();
    render(<CalendarsSection />);
    await settle();
    expect($(".calendars-table__url")!.textContent).toBe("https://cal.example.com/…");
    expect(host().innerHTML).not.toContain("private-abc");
    expect(host().innerHTML).not.toContain("basic.ics");
  });

  it("each control sends only its field; '(no auto-tag)' sends an empty tag id", async () => {
    const calls = shell();
    render(<CalendarsSection />);
    await settle();
    await act(async () => $<HTMLInputElement>("input[type=checkbox]")!.click());
    const select = $<HTMLSelectElement>("select")!;
    await act(async () => {
      select.value = "";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await act(async () => $<HTMLButtonElement>(".color-swatch")!.click());
    expect(host().querySelectorAll(".color-picker").length).toBe(1);
    await act(async () => host().querySelector<HTMLButtonElement>(".color-picker__swatch")!.click());
    await settle();
    expect(host().querySelectorAll(".color-picker").length).toBe(0);
    const sent = calls.filter((c) => c.name === "update_calendar_subscription").map((c) => c.args.req);
    expect(sent[0]).toEqual({ id: "s1", enabled: false });
    expect(sent[1]).toEqual({ id: "s1", tag_id: "" });
    expect(Object.keys(sent[2])).toEqual(["id", "color_hex"]);
  });

  it("delete asks first and tells the root after", async () => {
    const calls = shell();
    const changed = vi.fn();
    render(
      <>
        <CalendarsSection onCalendarsChanged={changed} />
        <ConfirmHost />
      </>,
    );
    await settle();
    await act(async () => button("Delete").click());
    expect($(".modal__title")!.textContent).toBe('Delete subscription "Work"?');
    expect(names(calls)).not.toContain("delete_calendar_subscription");
    await act(async () => [...host().querySelectorAll<HTMLButtonElement>(".modal button")].find((b) => b.textContent === "Delete")!.click());
    await settle();
    expect(calls.find((c) => c.name === "delete_calendar_subscription")!.args).toEqual({ id: "s1" });
    expect(changed).toHaveBeenCalledTimes(1);
  });
});

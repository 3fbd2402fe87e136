// The calendar view, the meeting reminders and the reminder card in chromium against `tamsu-dev ui
// serve`, with ICS feeds served on 127.0.0.1.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { icsFeed, serveFeeds } from "../icsServer.mjs";
import { flow, openPage } from "../lib.mjs";
import { snapshot, soundSetup } from "../recordingLib.mjs";
import { nowUnix, sessionDir } from "../sessions.mjs";

/** Runs a command on the profile without blocking this process, whose feed server must answer meanwhile. */
const commandAsync = (p, name, args = {}) =>
  new Promise((resolve, reject) =>
    execFile(p.dev, ["command", name, JSON.stringify(args), "--profile", p.dir], { env: p.env, encoding: "utf8" }, (err, out, errText) =>
      err ? reject(new Error(`${name}: ${errText}`)) : resolve(out.trim() === "" ? null : JSON.parse(out)),
    ),
  );

/** A ready profile with one subscription per feed path; `refresh()` fetches them all. */
async function calendarProfile(p, feeds, { tag = false, ready = true } = {}) {
  if (ready) readyProfile(p);
  const server = await serveFeeds(feeds);
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await stop();
    await server.close();
  };
  const tagId = tag ? p.command("create_tag", { req: { name: "Client", color_hex: "#336699" } }).id : null;
  const subs = Object.keys(feeds).map((path) => {
    const s = p.command("add_calendar_subscription", { req: { name: path.slice(1).replace(".ics", ""), url: server.url(path) } });
    if (tagId) p.command("update_calendar_subscription", { req: { id: s.id, tag_id: tagId } });
    return s;
  });
  return { server, subs, tagId, refresh: () => commandAsync(p, "refresh_calendars") };
}

export const shellState = (page) =>
  page.evaluate(async () => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    return (await fetch("/shell/state", { headers: { Authorization: `Bearer ${token}` } })).json();
  });
const windowOf = async (page, label) => (await shellState(page)).windows.find((w) => w.label === label);
const cardTitles = (page) => page.$$eval(".event-card .event-card__title", (els) => els.map((e) => e.textContent));

/** Counts the page's calls by command name. */
function callCounter(page) {
  const counts = {};
  page.on("request", (r) => {
    const m = decodeURIComponent(r.url()).match(/\/ipc\/([^?]+)/);
    if (m) counts[m[1]] = (counts[m[1]] ?? 0) + 1;
  });
  page.on("response", (r) => {
    const m = decodeURIComponent(r.url()).match(/\/ipc\/([^?]+)/);
    if (m) counts[`${m[1]}:done`] = (counts[`${m[1]}:done`] ?? 0) + 1;
  });
  return (name) => counts[name] ?? 0;
}

flow("calendar view: today's events in order with their labels, sync, and dismiss that holds across syncs", async (ctx, p) => {
  const t0 = nowUnix();
  const midnight = new Date(t0 * 1000);
  midnight.setHours(0, 0, 0, 0);
  const today = Math.floor(midnight.getTime() / 1000);
  const yesterday = today - 3 * 3600;
  const feed = icsFeed([
    { uid: "yesterday", start: yesterday, end: t0 + 3600, title: "Yesterday's offsite" },
    // Begun today even in the first minutes after midnight, when twenty minutes ago was yesterday.
    { uid: "live", start: Math.max(t0 - 1200, today), end: t0 + 1800, title: "Planning", attendees: [["Ann Lee", "ann@example.com"], ["Bo Kim", "bo@example.com"]] },
    { uid: "soon", start: t0 + 30, title: "Soon", location: "Room 4" },
    { uid: "hour", start: t0 + 3580, title: "In an hour" },
    { uid: "later", start: t0 + 2 * 86400, title: "Later" },
  ]);
  const { refresh } = await calendarProfile(p, { "/work.ics": feed });
  await refresh();
  await p.serve();
  const page = await ctx.newPage();
  // The page's clock stands at the feed's "now", so the labels do not move however slow the machine is.
  await page.clock.setFixedTime(t0 * 1000);
  page.on("pageerror", (e) => console.error("[main] page error:", e.message));
  await page.goto(p.pageUrl("main"));
  await page.click(".rail .nav-item[data-key=calendar]");
  await page.waitForSelector(".event-card");
  assert.deepEqual(await cardTitles(page), ["● NowPlanning", "Soon", "In an hour", "Later"]);
  const labels = await page.$$eval(".event-card__time", (els) => els.map((e) => e.textContent));
  assert.deepEqual(labels.slice(0, 3), ["now", "in 1m", "in 60m"]);
  assert.equal(await page.getAttribute(".event-card--live", "data-uid"), "live");
  assert.equal(await page.locator(".event-card--live").count(), 1);
  assert.equal(await page.textContent(".event-card--live .event-card__meta"), "work · 2 attendees");
  assert.equal(await page.textContent('.event-card[data-uid=soon] .event-card__meta'), "work · Room 4");

  await page.click("button:has-text('↻ Sync')");
  await page.waitForSelector(".calendar-view__status");
  assert.match(await page.textContent(".calendar-view__status"), /^Synced 1 calendar · \d+ events\.$/);

  await page.click(".event-card[data-uid=later] .event-card__dismiss");
  await until(async () => !(await cardTitles(page)).includes("Later"), "the dismissed event to go");
  assert.equal(await page.$(".rec-start__title"), null, "dismissing does not open the record view");
  await page.click("button:has-text('↻ Sync')");
  await page.waitForSelector("button:has-text('↻ Sync'):not([disabled])");
  await page.waitForSelector(".calendar-view__status");
  assert.deepEqual(await cardTitles(page), ["● NowPlanning", "Soon", "In an hour"]);
});

flow("calendar view: a card opens the record view from the event; the recording carries its link, tag and attendees; no reminder while it runs", async (ctx, p) => {
  const sound = await soundSetup(p);
  const t0 = nowUnix();
  const attendees = [["Ann Lee", "ann@example.com"], ["Bo Kim", "bo@example.com"]];
  const { server, subs, tagId, refresh } = await calendarProfile(
    p,
    { "/team.ics": icsFeed([{ uid: "plan-1", start: t0 + 600, end: t0 + 2400, title: "Quarterly planning", attendees }]) },
    { tag: true },
  );
  await refresh();
  p.command("write_settings", { settings: { ...p.command("read_settings"), reminder_lead_seconds: 300 } });
  await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
  const page = await openPage(ctx, p);
  const count = callCounter(page);
  await page.click(".rail .nav-item[data-key=calendar]");
  await page.click(".event-card[data-uid=plan-1]");
  await page.waitForSelector(".rec-start__title");
  assert.equal(await page.inputValue(".rec-start__title"), "Quarterly planning");
  await page.selectOption(".rec-start__mic", { label: "Desk mic" });
  await page.click('button:has-text("Start recording")');
  await page.waitForSelector(".notebook .notebook__rec");
  const { session_id } = await snapshot(page);
  const manifest = JSON.parse(readFileSync(join(sessionDir(p, session_id), "manifest.json"), "utf8"));
  assert.equal(manifest.title, "Quarterly planning");
  assert.deepEqual(manifest.tag_ids, [tagId]);
  const link = manifest.calendar;
  assert.deepEqual([link?.provider, link?.event_id, link?.planned_start_unix_seconds, link?.planned_end_unix_seconds], [subs[0].id, "plan-1", t0 + 600, t0 + 2400], JSON.stringify(manifest));
  const names = JSON.stringify(manifest);
  for (const [name] of attendees) assert.ok(names.includes(name), `the manifest names ${name}`);
  const contacts = JSON.stringify((await pageInvoke(page, "list_contacts"))[1]);
  for (const [name] of attendees) assert.ok(contacts.includes(name), `the contacts hold ${name}`);

  // A meeting comes due while the recording runs: the scans pass it by until the recording is gone.
  server.routes["/team.ics"] = icsFeed([{ uid: "due", start: nowUnix() + 200, title: "Due while recording" }]);
  await refresh();
  const scans = count("list_upcoming_events:done");
  await until(() => count("list_upcoming_events:done") >= scans + 2, "two scans while recording", 90_000);
  assert.equal(count("show_reminder_window"), 0);
  await page.click('button:has-text("Discard")');
  await page.click('.modal .btn--danger-confirm:has-text("Discard")');
  await until(() => count("show_reminder_window:done") === 1, "the reminder once the recording is gone", 90_000);
  assert.equal(await reminderTitle(page), "Due while recording");
});

/**
 * Opens the main page on a paused clock with the calendar flag set and its first scan done. Answers the
 * page, its call counter and `scanAt(events)`: puts `events` (start offsets from the next scan's time)
 * in the feed, fetches it and runs the page's clock to that scan.
 */
async function reminderPage(ctx, p, { feedPath = "/work.ics", ready = true } = {}) {
  const { server, refresh } = await calendarProfile(p, { [feedPath]: icsFeed([]) }, { ready });
  await p.serve();
  const page = await ctx.newPage();
  const count = callCounter(page);
  await page.clock.install({ time: Date.now() });
  page.on("pageerror", (e) => console.error("[main] page error:", e.message));
  await page.goto(p.pageUrl("main"));
  await page.waitForSelector(".rail .nav-item[data-key=calendar]");
  await until(() => count("list_upcoming_events:done") >= 1, "the first scan");
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  // Scans come every 30 s; with the clock paused each runFor below passes exactly one.
  let scanTime = Math.floor((await page.evaluate(() => Date.now())) / 1000) + 30;
  const scans = () => count("list_upcoming_events:done");
  const nextScan = async () => {
    const before = scans();
    await page.clock.runFor(30_000);
    scanTime += 30;
    await until(() => scans() > before, "a scan");
  };
  const setEvents = async (events) => {
    const base = scanTime;
    server.routes[feedPath] = icsFeed(events.map((e) => ({ ...e, start: base + e.start, end: e.end === undefined ? base + e.start + 1800 : e.end })));
    await refresh();
  };
  return { page, count, nextScan, setEvents };
}

const reminderTitle = async (page) => (await pageInvoke(page, "reminder_payload"))[1];
const reminderVisible = async (page) => (await windowOf(page, "reminder"))?.visible === true;

flow("reminders: 59 s ahead raises the reminder window top right; Open brings the record view from the event, once", async (ctx, p) => {
  const { page, count, nextScan, setEvents } = await reminderPage(ctx, p);
  const card = await openPage(ctx, p, "reminder", { width: 300, height: 116 });
  // Already on the record view: the reminder's seed still fills it.
  await page.click(".nav-item--record");
  await page.waitForSelector(".rec-start__title");
  await setEvents([{ uid: "standup", start: 59, title: "Standup" }]);
  await nextScan();
  await until(() => reminderVisible(page), "the reminder window to show");
  const w = await windowOf(page, "reminder");
  // The bridge's one monitor is 1920 × 1080: the card sits 16 px in from its top right corner.
  assert.deepEqual([w.width, w.x, w.y], [300, 1920 - 300 - 16, 16]);
  await card.waitForSelector('.reminder__title:has-text("Standup")');
  assert.equal(await card.textContent(".reminder__bar"), "Meeting starting");

  await card.click('button:has-text("Open")');
  await page.waitForFunction(() => document.querySelector(".rec-start__title")?.value === "Standup");
  await until(async () => !(await reminderVisible(page)), "the reminder window to hide");
  assert.equal((await windowOf(page, "main")).visible, true);
  await nextScan();
  await nextScan();
  assert.equal(count("show_reminder_window"), 1);
});

flow("reminders: two due together come 30 s apart, earlier first; a dismissed one is not reminded again", async (ctx, p) => {
  const { page, count, nextScan, setEvents } = await reminderPage(ctx, p);
  const card = await openPage(ctx, p, "reminder", { width: 300, height: 116 });
  await setEvents([
    { uid: "b", start: 50, title: "Second" },
    { uid: "a", start: 20, title: "First" },
  ]);
  await nextScan();
  await until(() => count("show_reminder_window:done") === 1, "the first reminder");
  assert.equal(await reminderTitle(page), "First");
  await card.click('button:has-text("Dismiss")');
  await until(async () => !(await reminderVisible(page)), "the card to hide");
  await nextScan();
  await until(() => count("show_reminder_window:done") === 2, "the second reminder");
  assert.equal(await reminderTitle(page), "Second");
  await card.waitForSelector('.reminder__title:has-text("Second")');
  // "First" started 10 s ago, still inside the window: only a new event is reminded now.
  await setEvents([
    { uid: "a", start: -10, title: "First" },
    { uid: "b", start: 20, title: "Second" },
    { uid: "c", start: 40, title: "Third" },
  ]);
  await nextScan();
  await until(() => count("show_reminder_window:done") === 3, "the third reminder");
  assert.equal(await reminderTitle(page), "Third");
});

flow("reminders: lead 0 shows nothing until it is set again; no subscription means no scan", async (ctx, p) => {
  readyProfile(p);
  p.command("write_settings", { settings: { ...p.command("read_settings"), reminder_lead_seconds: 0 } });
  const { page, count, nextScan, setEvents } = await reminderPage(ctx, p, { ready: false });
  await setEvents([{ uid: "x", start: 80, end: null, title: "Quiet" }]);
  await nextScan();
  await nextScan();
  p.command("write_settings", { settings: { ...p.command("read_settings"), reminder_lead_seconds: 60 } });
  await nextScan();
  await until(() => count("show_reminder_window:done") === 1, "the reminder once the lead is back");
  assert.equal(await reminderTitle(page), "Quiet");
  await page.close();
});

flow("reminders: without subscriptions the page asks for no upcoming events", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await ctx.newPage();
  const count = callCounter(page);
  await page.clock.install();
  await page.goto(p.pageUrl("main"));
  await until(() => count("list_calendar_subscriptions:done") >= 1, "the subscription check");
  await page.waitForSelector(".app .rail");
  await page.clock.runFor(65_000);
  await until(() => count("list_calendar_subscriptions:done") >= 2, "the root's calendar refresh");
  assert.equal(count("list_upcoming_events"), 0);
  assert.equal(await page.locator(".rail .nav-item[data-key=calendar]").count(), 0);
});

flow("reminder card: the title, 'A meeting' when empty, two lines for a long one, replaced on reminder:show", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const main = await openPage(ctx, p);
  const card = await openPage(ctx, p, "reminder", { width: 300, height: 116 });
  assert.equal(await card.textContent(".reminder__title"), "A meeting");
  assert.ok(await card.evaluate(() => document.documentElement.classList.contains("is-reminder")));
  await pageInvoke(main, "show_reminder_window", { title: "<img src=x onerror=alert(1)>Design review" });
  await card.waitForSelector('.reminder__title:has-text("Design review")');
  assert.equal(await card.textContent(".reminder__title"), "<img src=x onerror=alert(1)>Design review");
  await pageInvoke(main, "show_reminder_window", { title: "" });
  await card.waitForSelector('.reminder__title:text-is("A meeting")');
  const long = "Budget ".repeat(72).slice(0, 500);
  await pageInvoke(main, "show_reminder_window", { title: long });
  await card.waitForSelector('.reminder__title:has-text("Budget Budget")');
  const box = await card.$eval(".reminder__title", (e) => {
    const cs = getComputedStyle(e);
    const inner = e.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
    return { lines: Math.round(inner / parseFloat(cs.lineHeight)), clipped: e.scrollHeight > e.clientHeight, title: e.getAttribute("title") };
  });
  assert.deepEqual(box, { lines: 2, clipped: true, title: long });
  const fits = await card.evaluate(() => {
    const b = document.querySelector(".reminder__actions").getBoundingClientRect();
    return b.bottom <= window.innerHeight && b.top > 0;
  });
  assert.ok(fits, "the buttons stay inside the 116-pixel card");
});

flow("bad feeds: an event without title or end and with 200 attendees; an unparseable feed is one error", async (ctx, p) => {
  const sound = await soundSetup(p);
  const t0 = nowUnix();
  const crowd = Array.from({ length: 200 }, (_, i) => [`Person ${i}`, `p${i}@example.com`]);
  const { refresh } = await calendarProfile(p, {
    "/crowd.ics": icsFeed([{ uid: "crowd", start: t0 + 600, end: null, title: null, attendees: crowd }]),
    "/broken.ics": "this is not a calendar\r\n",
  });
  const r = await refresh();
  assert.equal(r.errors.length, 1, JSON.stringify(r));
  await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
  const page = await openPage(ctx, p);
  await page.click(".rail .nav-item[data-key=calendar]");
  await page.waitForSelector(".event-card[data-uid=crowd]");
  assert.match(await page.textContent(".event-card[data-uid=crowd] .event-card__meta"), /^crowd · 200 attendees$/);
  await page.click("button:has-text('↻ Sync')");
  await page.waitForSelector(".calendar-view__error");
  assert.equal((await page.textContent(".calendar-view__error")).split("\n").length, 1);
  assert.match(await page.textContent(".calendar-view__status"), /^Synced 2 calendars · 1 event · 1 issue\.$/);

  const card = await openPage(ctx, p, "reminder", { width: 300, height: 116 });
  await pageInvoke(page, "show_reminder_window", { title: "" });
  await card.waitForSelector('.reminder__title:text-is("A meeting")');

  await page.click(".event-card[data-uid=crowd]");
  await page.waitForSelector(".rec-start__title");
  await page.selectOption(".rec-start__mic", { label: "Desk mic" });
  await page.click('button:has-text("Start recording")');
  await page.waitForSelector(".notebook .notebook__rec");
  const { session_id } = await snapshot(page);
  const manifest = JSON.parse(readFileSync(join(sessionDir(p, session_id), "manifest.json"), "utf8"));
  assert.equal(manifest.calendar?.event_id, "crowd", JSON.stringify(manifest.calendar));
  assert.ok(JSON.stringify(manifest).includes("Person 199"));
});

flow("calendars settings: add, a masked address, each control sends its field, refresh with one failing feed, delete the last", async (ctx, p) => {
  readyProfile(p);
  const t0 = nowUnix();
  const server = await serveFeeds({ "/team.ics": icsFeed([{ uid: "t1", start: t0 + 3600, title: "Team sync" }]), "/broken.ics": { status: 500 } });
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await stop();
    await server.close();
  };
  const client = p.command("create_tag", { req: { name: "Client", color_hex: "#336699" } });
  await p.serve();
  const page = await openPage(ctx, p);
  const updates = [];
  page.on("request", (r) => decodeURIComponent(r.url()).includes("/ipc/update_calendar_subscription") && updates.push(JSON.parse(r.postData()).req));
  await page.waitForSelector(".app .rail");
  assert.equal(await page.locator(".rail .nav-item[data-key=calendar]").count(), 0);
  await page.click('.rail button:has-text("Settings")');
  await page.click('.settings-tab:has-text("Calendars")');
  await page.waitForSelector('.calendars-section p:has-text("No calendars yet.")');

  const add = async (name, url) => {
    await page.fill(".calendars-add input[name=name]", name);
    await page.fill(".calendars-add input[name=url]", url);
    await page.click('button:has-text("Add subscription")');
  };
  const secret = "https://calendar.example.com/calendar/ical/private-abc/basic.ics?x=1";
  await add("Work", secret);
  await page.waitForSelector(".calendars-table tbody tr");
  await page.waitForSelector(".rail .nav-item[data-key=calendar]");
  assert.equal(await page.textContent(".calendars-table__url"), "https://calendar.example.com/…");
  const html = await page.evaluate(() => document.documentElement.outerHTML);
  for (const part of ["private-abc", "basic.ics"]) assert.ok(!html.includes(part), `the page shows ${part}`);

  await add("Old", "ftp://files.example.com/c.ics");
  await page.waitForSelector(".calendars-section__error");
  assert.match(await page.textContent(".calendars-section__error"), /url must start with https:\/\/ \(or webcal:\/\/\)/);

  const row = '.calendars-table tbody tr:has(td:text-is("Work"))';
  const id = p.command("list_calendar_subscriptions").find((s) => s.name === "Work").id;
  // The box shows the stored state: it turns off once the change is stored and the rows reloaded.
  await page.click(`${row} input[type=checkbox]`);
  await until(() => updates.length === 1, "the enabled update");
  await page.waitForSelector(`${row} input[type=checkbox]:not(:checked)`);
  await page.selectOption(`${row} select`, { label: "Client" });
  await until(() => updates.length === 2, "the tag update");
  await page.waitForFunction((v) => document.querySelector(".calendars-table tbody tr select").value === v, client.id);
  await page.selectOption(`${row} select`, { label: "(no auto-tag)" });
  await until(() => updates.length === 3, "the tag removal");
  await until(() => p.command("list_calendar_subscriptions").find((s) => s.id === id).tag_id === null, "the auto-tag to go");

  await add("Team", server.url("/team.ics"));
  await page.waitForSelector('.calendars-table td:text-is("Team")');
  await add("Broken", server.url("/broken.ics"));
  await page.waitForSelector('.calendars-table td:text-is("Broken")');
  await page.click('.calendars-table tbody tr:has(td:text-is("Broken")) .color-swatch');
  await page.click('.calendars-table tbody tr:has(td:text-is("Team")) .color-swatch');
  assert.equal(await page.locator(".color-picker").count(), 1, "one colour popover at a time");
  await page.click('.calendars-table tbody tr:has(td:text-is("Team")) .color-picker__swatch >> nth=2');
  await until(() => updates.length === 4, "the colour update");
  await page.waitForFunction(() => document.querySelectorAll(".color-picker").length === 0);
  assert.deepEqual(
    updates.map((u) => Object.keys(u).sort()),
    [["enabled", "id"], ["id", "tag_id"], ["id", "tag_id"], ["color_hex", "id"]],
  );
  assert.deepEqual(updates.slice(0, 3), [{ id, enabled: false }, { id, tag_id: client.id }, { id, tag_id: "" }]);

  // Work is switched off: the refresh reads the two loopback feeds, one of which fails.
  await page.click('button:has-text("↻ Refresh now")');
  await page.waitForSelector(".calendars-section__message");
  assert.equal(await page.textContent(".calendars-section__message"), "Loaded 1 event from 2 calendars (1 error).");
  assert.match(await page.textContent(".calendars-section__error"), /^Broken: /);

  for (const name of ["Work", "Team", "Broken"]) {
    await page.click(`.calendars-table tbody tr:has(td:text-is("${name}")) button:has-text("Delete")`);
    await page.waitForSelector(`.modal__title:text-is('Delete subscription "${name}"?')`);
    await page.click('.modal .btn--danger-confirm:has-text("Delete")');
    await page.waitForSelector(`.calendars-table td:text-is("${name}")`, { state: "detached" });
  }
  await page.waitForSelector('.calendars-section p:has-text("No calendars yet.")');
  await page.waitForSelector(".rail .nav-item[data-key=calendar]", { state: "detached" });
  assert.equal(await page.locator('button:has-text("↻ Refresh now")').count(), 0);
});

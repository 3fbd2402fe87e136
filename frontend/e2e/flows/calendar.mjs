// The calendar view, bad feeds and the calendars settings in chromium against `tamsu-dev ui serve`,
// with ICS feeds served on 127.0.0.1. The reminders are in reminders.mjs.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { calendarProfile, callCounter, cardTitles, reminderTitle } from "../calendarLib.mjs";
import { icsFeed, serveFeeds } from "../icsServer.mjs";
import { flow, openPage } from "../lib.mjs";
import { snapshot, soundSetup } from "../recordingLib.mjs";
import { nowUnix, sessionDir } from "../sessions.mjs";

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

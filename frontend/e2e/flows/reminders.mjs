// The meeting reminders and the reminder card in chromium against `tamsu-dev ui serve`, with ICS
// feeds served on 127.0.0.1.
import assert from "node:assert/strict";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { callCounter, reminderPage, reminderTitle, reminderVisible, windowOf } from "../calendarLib.mjs";
import { flow, openPage } from "../lib.mjs";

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

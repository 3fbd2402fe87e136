// What the calendar and reminder flows share: a profile subscribed to feeds served on 127.0.0.1, the
// shell's window state, and a page's calls counted by command name.
import { execFile } from "node:child_process";
import { pageInvoke, readyProfile, until } from "./harness.mjs";
import { icsFeed, serveFeeds } from "./icsServer.mjs";

/** Runs a command on the profile without blocking this process, whose feed server must answer meanwhile. */
export const commandAsync = (p, name, args = {}) =>
  new Promise((resolve, reject) =>
    execFile(p.dev, ["command", name, JSON.stringify(args), "--profile", p.dir], { env: p.env, encoding: "utf8" }, (err, out, errText) =>
      err ? reject(new Error(`${name}: ${errText}`)) : resolve(out.trim() === "" ? null : JSON.parse(out)),
    ),
  );

/** A ready profile with one subscription per feed path; `refresh()` fetches them all. */
export async function calendarProfile(p, feeds, { tag = false, ready = true } = {}) {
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
export const windowOf = async (page, label) => (await shellState(page)).windows.find((w) => w.label === label);
export const cardTitles = (page) => page.$$eval(".event-card .event-card__title", (els) => els.map((e) => e.textContent));

/** Counts the page's calls by command name. */
export function callCounter(page) {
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

/**
 * Opens the main page on a paused clock with the calendar flag set and its first scan done. Answers the
 * page, its call counter and `scanAt(events)`: puts `events` (start offsets from the next scan's time)
 * in the feed, fetches it and runs the page's clock to that scan.
 */
export async function reminderPage(ctx, p, { feedPath = "/work.ics", ready = true } = {}) {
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

export const reminderTitle = async (page) => (await pageInvoke(page, "reminder_payload"))[1];
export const reminderVisible = async (page) => (await windowOf(page, "reminder"))?.visible === true;

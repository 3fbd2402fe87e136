// ICS feeds on 127.0.0.1 for the calendar flows: each path answers a fixed body (or a status).
import { createServer } from "node:http";
import { belowPrefix, privatePrefix } from "./privatePrefix.mjs";

const utc = (s) => new Date(s * 1000).toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");

/** One VEVENT; `title` or `end` null leaves the line out; attendees are [name, email] pairs. */
export function vevent({ uid, start, end = start + 1800, title = "Meeting", location = null, attendees = [] }) {
  const lines = ["BEGIN:VEVENT", `UID:${uid}`, `DTSTART:${utc(start)}`];
  if (end !== null) lines.push(`DTEND:${utc(end)}`);
  if (title !== null) lines.push(`SUMMARY:${title}`);
  if (location) lines.push(`LOCATION:${location}`);
  for (const [name, email] of attendees) lines.push(`ATTENDEE;CN=${name}:mailto:${email}`);
  lines.push("END:VEVENT");
  return lines.join("\r\n");
}

export const icsFeed = (events) => ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Tamsu tests//EN", ...events.map(vevent), "END:VCALENDAR", ""].join("\r\n");

/** Serves `routes` ({path: body text | {status}}) until `close()`; answers {url(path), close, hits}. */
export async function serveFeeds(routes) {
  const hits = [];
  const prefix = privatePrefix();
  const server = createServer((req, res) => {
    const url = belowPrefix(prefix, req, res);
    if (url === null) return;
    hits.push(url);
    const r = routes[url.split("?")[0]];
    if (r === undefined || typeof r === "object") {
      res.writeHead(r?.status ?? 404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": "text/calendar" });
    res.end(r);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}${prefix}`;
  return { url: (path) => base + path, hits, routes, close: () => new Promise((r) => server.close(r)) };
}

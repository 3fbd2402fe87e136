// Workflows, destinations and calendars as a page calls them over the bridge, with the program's
// engine behind it: a webhook receiver and an ICS feed on 127.0.0.1, both served by Node's http.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { loopback } from "../receiver.mjs";
import { nowUnix } from "../sessions.mjs";

const TOKEN = "tok-e2e-3f9a-secret";

/** "20250701T120000Z" */
const icsTime = (unix) => new Date(unix * 1000).toISOString().replace(/[-:]/g, "").replace(/\.\d+/, "");

function feed(now) {
  const events = [
    ["ended-25h", now - 25 * 3600 - 1800],
    ["ended-23h", now - 23 * 3600 - 1800],
    ["in-2h", now + 2 * 3600],
    ["in-8d", now + 8 * 86400],
  ];
  const body = events
    .map(([uid, start]) => `BEGIN:VEVENT\r\nUID:${uid}\r\nDTSTART:${icsTime(start)}\r\nDTEND:${icsTime(start + 1800)}\r\nSUMMARY:${uid}\r\nEND:VEVENT\r\n`)
    .join("");
  return `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp//Team 1.0//EN\r\n${body}END:VCALENDAR\r\n`;
}

flow("workflows, destinations and calendars over the bridge: a finalized session pushed by its workflow, no token in any answer, a refreshed feed's window", async (ctx, p) => {
  const receiver = await loopback(() => ({ status: 200, body: "{}" }));
  const ics = await loopback(() => ({ status: 200, type: "text/calendar", body: feed(nowUnix()) }));
  try {
    readyProfile(p);
    const session = JSON.parse(
      execFileSync(p.dev, ["library", "note", JSON.stringify({ title: "Weekly", notes_md: "Ship it.", tag_ids: [] }), "--profile", p.dir], {
        env: p.env,
        encoding: "utf8",
      }),
    );
    await p.serve();
    const page = await openPage(ctx, p);
    const call = async (name, args = {}) => {
      const [status, value] = await pageInvoke(page, name, args);
      assert.equal(status, 200, `${name}: ${JSON.stringify(value)}`);
      assert.ok(!JSON.stringify(value).includes(TOKEN), `${name} answered the token`);
      return value;
    };
    const refused = async (name, args) => {
      const [status, value] = await pageInvoke(page, name, args);
      assert.notEqual(status, 200, name);
      return value;
    };

    const hook = await call("upsert_integration", {
      req: { name: "Team hook", enabled: true, webhook_url: `${receiver.base}/hook`, auth: { type: "bearer", token: TOKEN }, payloads: { summary: true, notes: true, transcript: true } },
    });
    assert.equal(hook.id.length, 36);
    assert.deepEqual([hook.auth_kind, hook.auth_header_name], ["bearer", null]);
    assert.deepEqual(await call("list_integrations"), [hook]);

    const wf = await call("workflow_upsert", {
      req: { id: "", name: "Send", enabled: true, trigger: "finalized", condition: { type: "all", children: [] }, actions: [{ type: "push_integration", integration_id: hook.id }], created_at_unix_seconds: 0 },
    });
    assert.equal(wf.id.length, 36);
    assert.ok(Math.abs(wf.created_at_unix_seconds - nowUnix()) < 60);
    assert.equal((await refused("workflow_delete", { id: "X" })).message, "config: no such workflow: X");

    // The session's "library:changed" finalized reaches the engine, which pushes it at once.
    assert.equal(await call("mark_session_complete", { sessionId: session }), null);
    await until(() => receiver.requests.length > 0, "the receiver to get the session", 20000);
    assert.equal(receiver.requests[0].headers.authorization, `Bearer ${TOKEN}`);
    assert.equal(JSON.parse(receiver.requests[0].body).meeting.session_id, session);
    const runs = await until(async () => {
      const h = await call("workflow_history_read", { limit: 200, skip: 0 });
      return h.length ? h : null;
    }, "the run in the history");
    assert.deepEqual([runs[0].workflow_name, runs[0].trigger, runs[0].status], ["Send", "finalized", "ok"]);
    assert.deepEqual(await call("integration_history", { limit: 0, skip: 0 }), []);

    // A calendar feed on loopback, and a second one that nobody serves.
    const sub = await call("add_calendar_subscription", { req: { name: "Team", url: `${ics.base}/team.ics` } });
    assert.equal(sub.color_hex, "#5BA3D0");
    assert.deepEqual(await call("refresh_calendars"), { subscriptions_scanned: 1, events_loaded: 4, errors: [] });
    const upcoming = await call("list_upcoming_events", { req: {} });
    assert.deepEqual(upcoming.map((e) => e.uid), ["ended-23h", "in-2h"]);
    await call("add_calendar_subscription", { req: { name: "Gone", url: "http://127.0.0.1:9/gone.ics" } });
    const second = await call("refresh_calendars");
    assert.equal(second.errors.length, 1);
    assert.ok(second.errors[0].startsWith("Gone: "), second.errors[0]);
  } finally {
    await receiver.close();
    await ics.close();
  }
});

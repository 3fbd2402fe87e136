// The History view in the page: runs of a saved workflow, started by finalized sessions, followed live
// from the queue into the table; and the two logs read page by page, with a torn last run line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, listening, noticeTitles, openPage } from "../lib.mjs";
import { loopback } from "../receiver.mjs";

const note = (p, title) =>
  JSON.parse(execFileSync(p.dev, ["library", "note", JSON.stringify({ title, notes_md: "Ship it.", tag_ids: [] }), "--profile", p.dir], { env: p.env, encoding: "utf8" }));

const destination = (p, url) =>
  p.command("upsert_integration", {
    req: { id: null, name: "Team hook", enabled: true, webhook_url: url, auth: { type: "none" }, payloads: { summary: true, notes: true, transcript: false } },
  });

const queued = (page) => page.$$eval(".history__queued", (l) => l.map((e) => e.textContent));
const openHistory = async (page) => {
  const heard = listening(page.context(), "workflow:run");
  await page.click(".rail .nav-item[data-key=history]");
  await page.waitForSelector(".history__table, .history__empty");
  return heard;
};

flow("history: runs of a saved workflow go from the queue, step by step, into the table", async (ctx, p) => {
  const receiver = await loopback();
  try {
    readyProfile(p);
    const first = note(p, "Weekly");
    const second = note(p, "Weekly two");
    note(p, "Standup");
    const hook = destination(p, `${receiver.base}/hook`);
    const push = { type: "push_integration", integration_id: hook.id };
    p.command("workflow_upsert", {
      req: { id: "", name: "Send", enabled: true, trigger: "finalized", condition: { type: "title_contains", needle: "Weekly" }, actions: [push, push], created_at_unix_seconds: 0 },
    });
    await p.serve();
    const page = await openPage(ctx, p);
    await openHistory(page);
    assert.match(await page.textContent(".history"), /Nothing here yet\./);

    // The first run's first request waits at the receiver; the second run waits in the queue behind it.
    receiver.hold = true;
    assert.equal((await pageInvoke(page, "mark_session_complete", { sessionId: first }))[0], 200);
    await until(() => receiver.waiting() === 1, "the first step's request");
    assert.equal((await pageInvoke(page, "mark_session_complete", { sessionId: second }))[0], 200);
    await until(async () => (await pageInvoke(page, "workflow_queue_state"))[1].length === 2, "both runs queued");
    await until(async () => (await noticeTitles(page)).includes("Send"), "the run's notice");
    await page.click('.history__head button:has-text("Refresh")');
    await until(async () => (await queued(page)).length === 2, "two queue lines");
    assert.deepEqual(await queued(page), ["⏳ Send Weekly — step 1 of 2: Send to Team hook", "⏳ Send Weekly two — queued"]);

    receiver.release();
    await page.waitForSelector('.history__queued:has-text("Weekly — step 2 of 2: Send to Team hook")');
    await until(() => receiver.waiting() === 1, "the second step's request");
    receiver.hold = false;
    receiver.release();
    // Each finished run reloads the table; the finished runs leave the queue.
    await until(async () => (await queued(page)).length === 0 && (await page.$$("tr[data-kind=run]")).length === 2, "both runs in the table", 30000);
    assert.equal(receiver.requests.length, 4);
    const rows = await page.$$eval("tr[data-kind=run]", (r) => r.map((e) => [...e.children].slice(1).map((c) => c.textContent)));
    assert.deepEqual(rows.map((r) => r.slice(1)), [
      ["Send", "▸ 2 steps", "OK"],
      ["Send", "▸ 2 steps", "OK"],
    ]);
    assert.deepEqual(rows.map((r) => r[0]).sort(), ["Weekly", "Weekly two"]);
    await page.click("tr[data-kind=run] >> nth=0 >> button[aria-label^='Expand run']");
    const steps = await page.$$eval(".history__step", (s) => s.map((e) => e.textContent));
    assert.equal(steps.length, 2);
    for (const [i, s] of steps.entries()) assert.match(s, new RegExp(`^${i + 1}\\. Send to Team hook \\d+ ms ok$`));
    assert.equal(await page.$eval(".history__step .hist-ok", (e) => getComputedStyle(e).color), await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--success-text").trim()).then(hexToRgb));

    // A title link opens the meeting.
    await page.click("tr[data-kind=run] >> nth=0 >> td >> nth=1 >> button");
    await page.waitForSelector(".library-view");
  } finally {
    await receiver.close();
  }
});

function hexToRgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

const runRecord = (i, steps) => ({
  run_id: `run-${String(i).padStart(3, "0")}`,
  at_unix_seconds: 1_700_000_000 + i,
  workflow_id: "w1",
  workflow_name: "Nightly",
  session_id: `s-${i}`,
  session_title: `Meeting ${i}`,
  trigger: "finalized",
  status: "ok",
  steps,
});

flow("history paging: 206 runs and 10 deliveries, Load more brings only runs, a torn last line is passed over", async (ctx, p) => {
  const receiver = await loopback();
  try {
    readyProfile(p);
    const session = note(p, "Weekly");
    const hook = destination(p, `${receiver.base}/hook`);
    // The oldest run has no steps; the newest line is torn, as a write cut short leaves it.
    const step = [{ label: "Send to Team hook", status: "ok", duration_ms: 5 }];
    // The first run goes through the store; the rest are written in the line form it was seen to write
    // (one compact line per run), which keeps the flow quick on a busy machine.
    const log = join(p.dir, "workflow_history", "current.jsonl");
    execFileSync(p.dev, ["workflow", "history-append", "--profile", p.dir], { env: p.env, input: JSON.stringify(runRecord(0, [])) });
    assert.equal(readFileSync(log, "utf8"), JSON.stringify(runRecord(0, [])) + "\n");
    appendFileSync(log, Array.from({ length: 205 }, (_, i) => JSON.stringify(runRecord(i + 1, step)) + "\n").join(""));
    appendFileSync(log, '{"run_id":"torn","at_unix_sec');
    await p.serve();
    const page = await openPage(ctx, p);
    for (let i = 0; i < 10; i++) assert.equal((await pageInvoke(page, "integration_push", { sessionId: session, integrationId: hook.id }))[0], 200);
    const pages = [];
    await page.route("**/ipc/integration_history", async (route) => {
      pages.push(JSON.parse(route.request().postData()));
      await route.continue();
    });
    await openHistory(page);
    assert.equal(await page.$$eval("tr[data-kind=delivery]", (r) => r.length), 10);
    assert.equal(await page.$$eval("tr[data-kind=run]", (r) => r.length), 200);
    assert.deepEqual(await page.$eval("tr[data-kind=delivery]", (r) => [...r.children].slice(1).map((c) => c.textContent)), ["Weekly", "Manual", "Team hook (webhook) · notes", "OK"]);
    await page.click('button:has-text("Load more")');
    await page.waitForFunction(() => document.querySelectorAll("tr[data-kind=run]").length === 206);
    assert.equal(await page.$$eval("tr[data-kind=delivery]", (r) => r.length), 10);
    assert.equal(await page.$('button:has-text("Load more")'), null);
    assert.deepEqual(pages, [{ limit: 200, skip: 0 }, { limit: 200, skip: 10 }]);
    assert.equal(await page.$('tr[data-run="torn"]'), null);
    const oldest = 'button[aria-label="Expand run run-000"]';
    assert.equal(await page.textContent(oldest), "▸ 0 steps");
    await page.click(oldest);
    assert.equal(await page.textContent(".history__steps"), "No steps ran.");
  } finally {
    await receiver.close();
  }
});

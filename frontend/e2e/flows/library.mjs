// The library and the session view in chromium against `tamsu-dev ui serve`, on meetings made with the
// program's own commands.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { readyProfile } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { noteLibrary, recordedSession, sessionDir } from "../sessions.mjs";

const titles = (page) => page.$$eval(".session-row .session-row__name", (els) => els.map((e) => e.textContent));

flow("library: newest first, and two filter tags show only the sessions with both", async (ctx, p) => {
  readyProfile(p);
  noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForFunction(() => document.querySelectorAll(".session-row").length === 3);
  assert.deepEqual(await titles(page), ["Gamma", "Beta", "Alpha"]);
  assert.equal(await page.textContent(".session-row--active .session-row__name"), "Gamma");

  await page.click(".library-view__filter button:has-text('Client')");
  await page.click(".library-view__filter button:has-text('Project')");
  await page.waitForFunction(() => document.querySelectorAll(".session-row").length === 1);
  assert.deepEqual(await titles(page), ["Beta"]);
  await page.click(".library-view__filter button:has-text('clear')");
  await page.waitForFunction(() => document.querySelectorAll(".session-row").length === 3);

});

flow("session view: a torn summary and 10 MB of notes are shown, not lost", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  const torn = join(sessionDir(p, ids.gamma), "summary.json");
  writeFileSync(torn, '{"schema_version": 1, "markdo');
  const big = join(sessionDir(p, ids.alpha), "notes.md");
  writeFileSync(big, "x".repeat(10 * 1024 * 1024));
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(`.session-view[data-session="${ids.gamma}"]`);
  await page.click("button[role=tab]:has-text('Summary')");
  await page.waitForSelector(".summary-panel .session-error");
  assert.match(await page.textContent(".summary-panel .session-error"), /^Couldn't read this meeting's summary: parse summary\.json: /);
  await page.click("button[role=tab]:has-text('Notes')");
  await page.waitForSelector(".md-editor");
  assert.equal(readFileSync(torn, "utf8"), '{"schema_version": 1, "markdo');

  await page.click(`.session-row[data-session="${ids.alpha}"]`);
  await page.waitForSelector(`.session-view[data-session="${ids.alpha}"]`);
  await page.click("button[role=tab]:has-text('Notes')");
  await page.waitForSelector(".notes-readonly");
  assert.ok((await page.textContent(".notes-tab")).includes("These notes are too large to edit here (10.0 MB). They are kept as they are."));
  assert.equal(await page.locator("button:has-text('Save notes')").count(), 0);
  assert.equal(readFileSync(big, "utf8").length, 10 * 1024 * 1024);
});

flow("library rows: a 45 s meeting reads 0:45, one not finalized \u2026, IMPORTED and interrupted badges; a manifest torn after listing fails alone", async (ctx, p) => {
  readyProfile(p);
  const dev = (...args) => execFileSync(p.dev, args, { env: p.env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  dev("session", "mark-finalized", recordedSession(p, "m45", 45));
  recordedSession(p, "pending", 6);
  dev("session", "mark-finalized", recordedSession(p, "cut-short", 6), "--interrupted");
  const imported = JSON.parse(dev("library", "import-markdown", JSON.stringify({ title: "From elsewhere", transcript_md: "Hello.", summary_md: "", notes_md: "", tag_ids: [] }), "--profile", p.dir));
  const note = p.command("create_note_session", { req: { title: "Plain", notes_md: "n", tag_ids: [] } });
  // No start-up sweep: it would finish the pending recording.
  await p.serve(["--no-sweep"]);
  const page = await openPage(ctx, p);
  await page.waitForFunction(() => document.querySelectorAll(".session-row").length === 5);
  const row = (id) => `.session-row[data-session="${id}"]`;
  assert.equal(await page.textContent(`${row("m45")} .session-row__dur`), "0:45");
  assert.equal(await page.textContent(`${row("pending")} .session-row__dur`), "\u2026");
  const badge = await page.$eval(`${row("cut-short")} .session-row__badge--interrupted`, (e) => [e.textContent, e.title]);
  assert.equal(badge[0], "interrupted");
  assert.match(badge[1], /^Interrupted recording \(force-quit or crash\)/);
  if (imported.startsWith("tamsu-import-")) assert.equal(await page.textContent(`${row(imported)} .session-row__badge`), "IMPORTED");
  assert.equal(await page.locator(`${row("m45")} .session-row__badge`).count(), 0);

  // The newest meeting is open; the oldest is torn after the listing and then opened.
  await page.waitForSelector(`.session-view[data-session="${note}"]`);
  writeFileSync(join(sessionDir(p, "m45"), "manifest.json"), '{"schema_version": 1, "sess');
  await page.click(row("m45"));
  await page.waitForSelector(".session-view .session-error");
  assert.match(await page.textContent(".session-view .session-error"), /^Failed to load: .*EOF while parsing/);
  await page.click(row("cut-short"));
  await page.waitForSelector('.session-view[data-session="cut-short"]');
  assert.equal(readFileSync(join(sessionDir(p, "m45"), "manifest.json"), "utf8"), '{"schema_version": 1, "sess');
});

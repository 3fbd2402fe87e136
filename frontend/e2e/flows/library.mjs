// The library and the session view in chromium against `tamsu-dev ui serve`, on meetings made with the
// program's own commands.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { readyProfile } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { noteLibrary, sessionDir } from "../sessions.mjs";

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

// The library and the session view in chromium against `tamsu-dev ui serve`, on meetings made with the
// program's own commands.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { soundSetup } from "../recordingLib.mjs";
import { useProvider } from "../provider.mjs";
import { startProviderServer } from "../providerServer.mjs";
import { installGeneratedParakeet, noteLibrary, recordedSession, sessionDir } from "../sessions.mjs";
import { profileLog } from "../windowLib.mjs";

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

flow("library: a meeting another process imports shows once the user is back on the page, with no reload", async (ctx, p) => {
  readyProfile(p);
  noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForFunction(() => document.querySelectorAll(".session-row").length === 3);
  await page.evaluate(() => (window.__sameDocument = true));
  execFileSync(p.dev, ["library", "import-markdown", JSON.stringify({ title: "From the command line", occurred_at: null, transcript_md: "", summary_md: "", notes_md: "Imported elsewhere.", tag_ids: [] }), "--profile", p.dir], { env: p.env, stdio: ["ignore", "pipe", "pipe"] });
  // What the window gets as the user switches back to it from the terminal.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForSelector(".session-row .session-row__name:text-is('From the command line')");
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
});

flow("library: the open meeting shows what another process changed in it once the user is back, with no reload", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(`.session-view[data-session="${ids.gamma}"] h1.summary-pane__title:text-is("Gamma")`);
  await page.evaluate(() => (window.__sameDocument = true));
  p.command("session_meta_update", { req: { session_id: ids.gamma, title: "Gamma, renamed in the terminal" } });
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForSelector(`.session-view[data-session="${ids.gamma}"] h1.summary-pane__title:text-is("Gamma, renamed in the terminal")`);
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
});

flow("library: a meeting's row shows the title another process gave it once the user is back, with no reload", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForFunction(() => document.querySelectorAll(".session-row").length === 3);
  await page.evaluate(() => (window.__sameDocument = true));
  p.command("session_meta_update", { req: { session_id: ids.alpha, title: "Alpha, renamed in the terminal" } });
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForSelector(`.session-row[data-session="${ids.alpha}"] .session-row__name:text-is("Alpha, renamed in the terminal")`);
  assert.deepEqual(await titles(page), ["Gamma", "Beta", "Alpha, renamed in the terminal"]);
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
});

flow("library: with a recording running and nothing selected, the newest finished meeting opens, not the recording", async (ctx, p) => {
  const { pulse } = await soundSetup(p);
  readyProfile(p);
  const ids = noteLibrary(p);
  await p.serve(["--server", pulse.server, "--no-sweep"]);
  const page = await openPage(ctx, p);
  const mic = (await pageInvoke(page, "list_audio_sources"))[1].find((s) => s.kind === "mic");
  const [status, started] = await pageInvoke(page, "start_recording", { req: { mic_source_id: mic.id, system_source_id: null, session_id: null, title: null } });
  assert.equal(status, 200, JSON.stringify(started));

  // A window opened now adopts the recording; its Library, asked for no meeting, passes over it.
  await page.reload();
  await page.waitForSelector(".notebook .notebook__rec");
  await page.click(".rail .nav-item[data-key=library]");
  await page.waitForSelector(`.session-row[data-session="${started.session_id}"]`);
  assert.equal(await page.$eval(".session-row", (e) => e.dataset.session), started.session_id, "the recording is the newest row");
  await page.waitForSelector(`.session-view[data-session="${ids.gamma}"]`);
  assert.equal(await page.$eval(".session-row--active", (e) => e.dataset.session), ids.gamma);
  assert.equal((await pageInvoke(page, "recording_snapshot"))[1].state, "recording");
});

flow("session view: a meeting whose program was killed mid-recording opens after the restart, within the heartbeat's life, and reads interrupted", async (ctx, p) => {
  const { pulse } = await soundSetup(p);
  readyProfile(p);
  await p.serve(["--server", pulse.server]);
  let page = await openPage(ctx, p);
  const mic = (await pageInvoke(page, "list_audio_sources"))[1].find((s) => s.kind === "mic");
  const [status, started] = await pageInvoke(page, "start_recording", { req: { mic_source_id: mic.id, system_source_id: null, session_id: null, title: null } });
  assert.equal(status, 200, JSON.stringify(started));
  const crashed = started.session_id;
  const dir = sessionDir(p, crashed);
  // A fresh heartbeat: the next start's sweep takes the session for one still being recorded and leaves it.
  await until(() => existsSync(join(dir, "heartbeat")), "the recording's heartbeat");
  assert.equal(JSON.parse(readFileSync(join(dir, "manifest.json"), "utf8")).chunks[0].duration_seconds, null);
  await page.close();
  // Killed as a crash ends it: nothing closes the open chunk.
  const killed = new Promise((r) => p.server.once("exit", r));
  p.server.kill("SIGKILL");
  await killed;

  await p.serve(["--server", pulse.server]);
  page = await openPage(ctx, p);
  await page.click(`.session-row[data-session="${crashed}"]`);
  await page.waitForSelector(`.session-view .session-error, .session-view[data-session="${crashed}"] .session-meta`);
  assert.equal(await page.locator(".session-view .session-error").count(), 0, await page.locator(".session-view").first().textContent());
  assert.equal(JSON.parse(readFileSync(join(dir, "manifest.json"), "utf8")).chunks[0].duration_seconds, null, "the sweep left the session as the crash did");
  assert.match(await page.textContent(".session-view .session-meta"), /^— · interrupted · not summarized yet$/);
});

flow("library: 1,000 sessions scroll to the last row, drawing only what shows", async (ctx, p) => {
  readyProfile(p);
  execFileSync(p.dev, ["session", "fill", p.dir, "--count", "1000", "--seconds", "45"], { env: p.env, stdio: ["ignore", "pipe", "pipe"] });
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector('.session-row[data-session="meeting-1000"]');
  assert.ok((await page.locator(".session-row").count()) < 100, "the rows are drawn as they show");
  const last = '.session-row[data-session="meeting-0001"]';
  // Rows measured as they are drawn change the list's height, so the end is asked for until it holds.
  await until(
    () =>
      page.$eval(".library__list", (list, sel) => {
        list.scrollTop = list.scrollHeight;
        const row = document.querySelector(sel);
        return !!row && row.getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom + 1 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
      }, last),
    "the last row in view",
  );
  assert.equal(await page.textContent(`${last} .session-row__name`), "Meeting 0001");
  assert.equal(await page.textContent(`${last} .session-row__dur`), "0:45");
  assert.ok((await page.locator(".session-row").count()) < 100);
  await page.click(last);
  await page.waitForSelector('.session-view[data-session="meeting-0001"]');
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

flow("library rows: a meeting the start-up sweep finishes while the page subscribes loses its interrupted badge with no reopen", async (ctx, p) => {
  readyProfile(p);
  installGeneratedParakeet(p);
  // A stopped recording a killed run never finalized: the next start's sweep takes it over.
  rmSync(join(recordedSession(p, "left", 8), "heartbeat"), { force: true });
  // Its summary is held, so the page lists the meeting while it is being recovered.
  const provider = await startProviderServer(["m"], { holdChats: true });
  try {
    useProvider(p, provider.url);
    await p.serve();
    await until(() => provider.seen.some((r) => r.path.endsWith("/chat/completions")), "the recovery's summary request", 120_000);
    assert.equal(JSON.parse(readFileSync(join(sessionDir(p, "left"), "manifest.json"), "utf8")).interrupted, true);

    // The page's subscription to library changes is held until the recovery has announced its end.
    let subscribe;
    const subscribed = new Promise((r) => (subscribe = r));
    const page = await ctx.newPage();
    await page.route(
      (url) => decodeURIComponent(url.href).includes("/ipc/plugin:event|listen"),
      async (route) => {
        if ((route.request().postData() ?? "").includes("library:changed")) await subscribed;
        await route.continue();
      },
    );
    await page.goto(p.pageUrl("main"));
    const badge = '.session-row[data-session="left"] .session-row__badge--interrupted';
    await page.waitForSelector(badge);

    provider.release();
    await until(() => /orphan recovery: finished/.test(profileLog(p)), "the recovery's end");
    const manifest = JSON.parse(readFileSync(join(sessionDir(p, "left"), "manifest.json"), "utf8"));
    assert.equal(typeof manifest.finalized_at_unix_seconds, "number");
    assert.equal(manifest.interrupted, false);
    subscribe();
    await page.waitForSelector(badge, { state: "detached", timeout: 30_000 });
    assert.notEqual(await page.textContent('.session-row[data-session="left"] .session-row__dur'), "\u2026");
  } finally {
    await provider.close();
  }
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

  // The newest meeting is open (the note and the import may share their second: either may lead); the oldest is
  // torn after the listing and then opened.
  const newest = await page.$eval(".session-row", (e) => e.dataset.session);
  assert.ok([note, imported].includes(newest), newest);
  await page.waitForSelector(`.session-view[data-session="${newest}"]`);
  writeFileSync(join(sessionDir(p, "m45"), "manifest.json"), '{"schema_version": 1, "sess');
  await page.click(row("m45"));
  await page.waitForSelector(".session-view .session-error");
  assert.match(await page.textContent(".session-view .session-error"), /^Failed to load: .*EOF while parsing/);
  await page.click(row("cut-short"));
  await page.waitForSelector('.session-view[data-session="cut-short"]');
  assert.equal(readFileSync(join(sessionDir(p, "m45"), "manifest.json"), "utf8"), '{"schema_version": 1, "sess');
});

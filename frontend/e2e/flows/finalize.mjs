// The finalize card and the speaker-label gate: from status files written into the profile, and on a
// real finalize of a short generated session.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { emitFrom, pageInvoke, readyProfile, until } from "../harness.mjs";
import { CARD, card, cardShows } from "../finalizeCard.mjs";
import { flow, listening, openPage } from "../lib.mjs";
import { installGeneratedWhisper, recordedSession, sessionDir, writeRecovery, writeStatus } from "../sessions.mjs";

/** What the back end sends when a session changes: the card follows that session from then on. */
const follow = (page, id) => emitFrom(page, "library:changed", { kind: "updated", session_id: id });

/** The next answered status read of the page's poller; ask before what causes it, or it can pass unseen. */
const nextPoll = (page) => page.waitForResponse((r) => r.url().includes("/ipc/read_finalize_status"), { timeout: 10000 });

/** The main window once it listens to "library:changed": an event sent before that passes unseen. */
async function mainPage(ctx, p) {
  const listened = listening(ctx, "library:changed");
  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  await listened;
  return page;
}

flow("finalize card: transcribing at 40 %, then two new voices to label; Finish later in the gate resumes the cascade to its end", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await mainPage(ctx, p);
  writeStatus(p, "s1", { stage: "transcribing", progress: 0.4 });
  await follow(page, "s1");
  await cardShows(page, { title: "Finishing recording", body: "Transcribing · step 3 of 9", bar: 40, actions: [] }, "the transcribing card");

  writeStatus(p, "s1", { stage: "awaiting-labels", progress: 0.6, message: "[2,5]" });
  await cardShows(page, { title: "Recording is ready", body: "2 new voices to label", actions: ["Label speakers", "Later"] }, "the label card");

  await page.click(`${CARD} .bgfin-action:has-text("Label speakers")`);
  await page.waitForSelector(".gate-scrim");
  assert.equal(await page.textContent(".gate-scrim .label-gate__title"), "Label speakers");
  const look = await page.$eval(".gate-scrim", (e) => {
    const panel = e.querySelector(".gate-scrim__panel").getBoundingClientRect();
    return { bg: getComputedStyle(e).backgroundColor, width: panel.width, top: document.elementFromPoint(5, 5) === e };
  });
  assert.deepEqual(look, { bg: "rgba(35, 32, 27, 0.45)", width: 460, top: true });
  // No speaker has a name yet (the session has none listed): the gate can only be put off.
  assert.equal(await page.textContent(".label-gate__actions button"), "Finish later");

  const resumed = page.waitForRequest((r) => r.url().includes("/ipc/recording_resume_finalize"));
  await page.click('.label-gate__actions button:has-text("Finish later")');
  assert.deepEqual(JSON.parse((await resumed).postData()), { req: { session_id: "s1", skip_label_gate: true } });
  await page.waitForSelector(".gate-scrim", { state: "detached" });
  // The cascade goes on from the summary without the gate (no provider here) and the card follows it.
  await cardShows(page, { title: "Recording transcribed ✓", body: "Transcribed · no AI summary" }, "the card after the gate");
});

flow("finalize card: a finished meeting already on screen is not offered to open; once another is shown it is", async (ctx, p) => {
  readyProfile(p);
  const other = p.command("create_note_session", { req: { title: "Other meeting", notes_md: "x", tag_ids: [] } });
  recordedSession(p, "rec-done");
  await p.serve(["--no-sweep"]);
  const page = await mainPage(ctx, p);
  await page.click('.session-row[data-session="rec-done"]');
  await page.waitForSelector('.session-view[data-session="rec-done"]');
  writeStatus(p, "rec-done", { stage: "transcribing", progress: 0.4 });
  await follow(page, "rec-done");
  await cardShows(page, { body: "Transcribing · step 3 of 9" }, "the transcribing card");
  writeStatus(p, "rec-done", { stage: "done", progress: 1 });
  await cardShows(page, { actions: ["Copy prompt", "Want AI? →"] }, "the done card without Open");
  // The card is shown again for the new route, which starts its 8 s again: read it at once.
  await page.click(`.session-row[data-session="${other}"]`);
  await cardShows(page, { actions: ["Open", "Copy prompt", "Want AI? →"] }, "the done card with Open");
});

flow("finalize card: a status 301 s old at summarizing stopped there; Keep as-is hides it, Resume retries", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await mainPage(ctx, p);
  writeStatus(p, "s2", { stage: "summarizing", progress: 0.7 });
  await follow(page, "s2");
  await cardShows(page, { title: "Finishing recording", body: "Writing summary · step 6 of 9", bar: 70 }, "the summarizing card");
  writeStatus(p, "s2", { stage: "summarizing", progress: 0.7, age: 301 });
  await cardShows(page, { title: "Recording didn't finish", body: "Stopped at: Writing summary", actions: ["Resume", "Keep as-is"] }, "the stopped card");
  await page.click(`${CARD} .bgfin-action:has-text("Keep as-is")`);
  await until(async () => (await card(page)) === null, "the card kept as-is");
  const polled = nextPoll(page);
  await follow(page, "s2");
  await polled;
  assert.equal(await card(page), null, "a later interruption of that session stays hidden");

  writeStatus(p, "s3", { stage: "summarizing", progress: 0.7, age: 400 });
  await follow(page, "s3");
  await cardShows(page, { body: "Stopped at: Writing summary" }, "the second stopped card");
  const retried = page.waitForRequest((r) => r.url().includes("/ipc/retry_finalize"));
  await page.click(`${CARD} .bgfin-action:has-text("Resume")`);
  assert.deepEqual(JSON.parse((await retried).postData()), { sessionId: "s3" });
  // The retry rewrites the status; the card follows it again.
  await until(async () => (await card(page))?.body !== "Stopped at: Writing summary", "the card after the retry");
});

flow("finalize card: a failed recovery record gives its reason and Retry", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await mainPage(ctx, p);
  writeStatus(p, "s4", { stage: "error", progress: 0.3, message: "boom" });
  writeRecovery(p, "s4", { attempts: 3, failed: true, reason: "The audio could not be read." });
  await follow(page, "s4");
  await cardShows(
    page,
    { title: "Couldn't finish recording", body: "The audio could not be read. Your audio is saved.", actions: ["Retry", "Keep as-is"] },
    "the failed card",
  );
  await page.click(`${CARD} .bgfin-action:has-text("Retry")`);
  await until(() => !readFileSync(join(sessionDir(p, "s4"), "finalize.status.json"), "utf8").includes("boom"), "the retry's status");
});

flow("finalize card: a real finalize of a short generated session runs to transcribed", async (ctx, p) => {
  readyProfile(p);
  installGeneratedWhisper(p);
  await p.serve();
  const page = await mainPage(ctx, p);
  // Made after the start, so the start-up recovery of interrupted sessions leaves it to this flow.
  recordedSession(p, "meet1", 6);
  await follow(page, "meet1");
  const [status, answer] = await pageInvoke(page, "recording_finalize_and_summarize", { req: { session_id: "meet1" } });
  assert.equal(status, 200, JSON.stringify(answer));
  await cardShows(page, { title: "Recording transcribed ✓", body: "Transcribed · no AI summary", actions: ["Open", "Copy prompt", "Want AI? →"] }, "the done card");
  assert.ok(existsSync(join(sessionDir(p, "meet1"), "transcript.json")));
});

// The Storage section: the figures of two recordings (one finalized), clearing the eligible one with a
// typed confirmation, its progress from the back end's event, and the job surviving a section change.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { readyProfile } from "../harness.mjs";
import { flow, holdAnswers, openPage, openSettingsAt } from "../lib.mjs";
import { recordedSession, sessionDir } from "../sessions.mjs";

const wavs = (dir) => readdirSync(dir, { recursive: true }).filter((f) => String(f).endsWith(".wav"));

flow("storage: the figures, DELETE typed, the bar fed by the delete progress, the job kept across sections, the audio cleared", async (ctx, p) => {
  readyProfile(p);
  for (const id of ["s-one", "s-two"]) recordedSession(p, id);
  execFileSync(p.dev, ["finalize", "run", "s-one", "--profile", p.dir, "--stub-asr", "Hello there, this is the meeting."], { env: p.env, stdio: "ignore" });
  // The recorder removes its heartbeat when it stops.
  for (const id of ["s-one", "s-two"]) rmSync(join(sessionDir(p, id), "heartbeat"), { force: true });
  await p.serve();
  const page = await openPage(ctx, p);
  await openSettingsAt(page, "Storage");
  await page.waitForSelector(".storage__stats");
  assert.match(await page.textContent(".storage__stats"), /^2 recordings · [\d.]+ KB of WAVs · [\d.]+ KB of Opus · 1 eligible to clear \([\d.]+ KB\)$/);

  const clear = 'button:has-text("Clear 1 recording…")';
  await page.click(clear);
  const yes = 'button:has-text("Yes, delete the audio")';
  for (const typed of ["delete", "DELETE ", ""]) {
    await page.fill(".storage__typed", typed);
    assert.equal(await page.isDisabled(yes), true, `disabled with ${JSON.stringify(typed)}`);
  }
  await page.fill(".storage__typed", "DELETE");

  // The command's answer is held until the page has shown the progress the back end sent before it.
  const release = await holdAnswers(page, "recordings_delete_all");
  await page.click(yes);
  await page.waitForSelector('.storage__progress-text:text-is("Clearing 1/1 — s-one")');
  assert.equal(await page.$eval(".storage__fill", (e) => e.style.width), "100%");
  await page.click('.settings-tab:text-is("Profile")');
  await page.click('.settings-tab:text-is("Storage")');
  await page.waitForSelector('.storage__progress-text:text-is("Clearing 1/1 — s-one")');
  assert.equal(await page.isDisabled(".storage__clear"), true);
  release();

  await page.waitForSelector(".storage__message");
  assert.match(
    await page.textContent(".storage__message"),
    /^Cleared audio from 1 session — freed [\d.]+ KB\. Transcripts, summaries and notes were kept\.$/,
  );
  await page.waitForSelector(".storage__progress", { state: "detached" });
  // Read again once the job ended: only the other recording's WAVs are left.
  await page.waitForSelector('.storage__stats:has-text("eligible to clear (0 B)")');
  assert.deepEqual(wavs(join(sessionDir(p, "s-one"), "chunks")), []);
  assert.ok(wavs(join(sessionDir(p, "s-two"), "chunks")).length > 0);
  for (const kept of ["meeting.opus", "transcript.json", "transcript.md", "manifest.json"]) assert.ok(existsSync(join(sessionDir(p, "s-one"), kept)), kept);
});

// The record view and the mini window on a private sound server: a meeting recorded from the page
// with speech on the mic and on the speakers, live turns, the level bar, pause, resume, finish and
// discard, and the mini window beside it.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { enterRecordView, installModels, recordMeeting, snapshot, soundSetup } from "../recordingLib.mjs";

/** A ready profile served on a private sound server with speakers and one microphone. */
async function recordingSetup(p, { models = true } = {}) {
  const sound = await soundSetup(p);
  readyProfile(p);
  if (models) installModels(p);
  await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
  return sound;
}

async function openRecordView(ctx, p) {
  const main = await openPage(ctx, p);
  await enterRecordView(main);
  return main;
}

flow("record: live turns and the level bar, pause and resume, the mini window beside it, finish hands off to finalize", async (ctx, p) => {
  const sound = await recordingSetup(p);
  const main = await openRecordView(ctx, p);
  const { started, mini } = await recordMeeting(ctx, p, sound, main);
  await until(async () => {
    const [status, value] = await pageInvoke(main, "read_finalize_status", { sessionId: started.session_id });
    return status === 200 && value !== null;
  }, "the finalize cascade to report its stage", 60_000);
  await mini.waitForSelector(".mini__transcript:has-text(\"No active recording\")");
});

flow("record: discard asks first, removes the recording and opens the library", async (ctx, p) => {
  await recordingSetup(p, { models: false });
  const main = await openRecordView(ctx, p);
  await main.click("button:has-text(\"Start recording\")");
  await main.waitForSelector(".notebook");
  const { session_id } = await snapshot(main);
  assert.ok(existsSync(join(p.dir, "sessions", session_id)));
  // No speech model: the notebook says so instead of showing captions.
  await main.waitForSelector(".live-off-card__title:has-text(\"Live transcription is unavailable\")");
  // Leaving the view keeps the recording; coming back adopts it.
  await main.click(".rail button:has-text(\"Settings\")");
  await main.waitForSelector(".main__body[data-route=settings]");
  await main.click(".nav-item--record");
  await main.waitForSelector(".notebook .notebook__rec");
  assert.equal((await snapshot(main)).session_id, session_id);

  await main.click("button:has-text(\"Discard\")");
  await main.waitForSelector(".modal__title:has-text(\"Discard recording?\")");
  await main.click(".modal button:has-text(\"Cancel\")");
  assert.equal((await snapshot(main)).state, "recording");

  await main.click("button:has-text(\"Discard\")");
  await main.click(".modal .btn--danger-confirm:has-text(\"Discard\")");
  await main.waitForSelector(".main__body[data-route=library]");
  assert.equal(await snapshot(main), null);
  // Nothing is left of it: the trash the folder went through on its way out is empty too.
  const left = (dir) => (existsSync(dir) ? readdirSync(dir) : []);
  assert.deepEqual(left(join(p.dir, "sessions")).filter((name) => name !== ".trash"), []);
  assert.deepEqual(left(join(p.dir, "sessions", ".trash")), []);
});

flow("record: the mini window's Record starts on the default mic and the main window adopts the recording", async (ctx, p) => {
  await recordingSetup(p, { models: false });
  const mini = await openPage(ctx, p, "mini", { width: 320, height: 108 });
  await mini.click(".mini__btn--rec");
  await mini.waitForSelector(".mini__dot--rec");
  assert.equal(await mini.textContent(".mini__transcript"), "Waiting for others to speak…");
  const s = await snapshot(mini);
  const sources = (await pageInvoke(mini, "list_audio_sources"))[1];
  assert.equal(sources.find((x) => x.kind === "mic")?.description, "Desk mic");

  const main = await openPage(ctx, p);
  await main.waitForSelector(".notebook .notebook__rec");
  assert.equal(await main.$(".rec-start"), null);
  await until(async () => /^REC · 00:00:0[1-9]|^REC · 00:00:[1-9]\d/.test(await main.textContent(".notebook__rec")), "the clock to count from the start");
  assert.equal((await snapshot(main)).session_id, s.session_id);
  await main.click("button:has-text(\"Discard\")");
  await main.click(".modal .btn--danger-confirm");
  await mini.waitForSelector(".mini__transcript:has-text(\"No active recording\")");
});

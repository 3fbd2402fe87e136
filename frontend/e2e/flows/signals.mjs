// `ui serve` ended by signals while a recording's live engine decodes: the first signal stops the
// recording and the engine (a decode in flight is stopped, not waited for) and ends with 0; a second
// one while that exit is still under way ends the process at once with 128 plus its number.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { assertExitStoppedTheDecode, busyLiveEngine, liveDecodes, soundSetup, untilDecoding } from "../recordingLib.mjs";
import { profileLog } from "../windowLib.mjs";

/** A served profile recording from "Desk mic" while its live engine decodes; answers the sound set-up
 * and the session folder. */
async function recordingWhileDecoding(ctx, p) {
  const sound = await soundSetup(p);
  readyProfile(p);
  busyLiveEngine(p);
  await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
  const page = await openPage(ctx, p);
  const [, sources] = await pageInvoke(page, "list_audio_sources");
  const mic = sources.find((s) => s.kind === "mic" && s.description === "Desk mic");
  const [status, started] = await pageInvoke(page, "start_recording", { req: { mic_source_id: mic.id, title: "Busy engine" } });
  assert.equal(status, 200, JSON.stringify(started));
  await untilDecoding(p, sound);
  return { sound, sessionDir: started.session_root };
}

/** The server's end: its exit code and signal. The wait is only bounded against a hang. */
function ended(server) {
  return new Promise((resolve, reject) => {
    const guard = setTimeout(() => reject(new Error("ui serve did not end within 180 s")), 180_000);
    server.once("exit", (code, signal) => {
      clearTimeout(guard);
      resolve([code, signal]);
    });
  });
}

flow("ui serve: SIGTERM while a live engine decodes stops the recording and the decode, and ends with 0", async (ctx, p) => {
  const { sessionDir } = await recordingWhileDecoding(ctx, p);
  const before = liveDecodes(p);
  const exit = ended(p.server);
  p.server.kill("SIGTERM");
  assert.deepEqual(await exit, [0, null], p.stderr);
  assertExitStoppedTheDecode(p, before);
  const manifest = JSON.parse(readFileSync(join(sessionDir, "manifest.json"), "utf8"));
  for (const s of manifest.recording_segments) assert.equal(typeof s.stopped_at_unix_seconds, "number", JSON.stringify(s));
});

flow("ui serve: a second SIGTERM while the first one's exit waits on a hung sound server ends it at once with 143", async (ctx, p) => {
  const { sound } = await recordingWhileDecoding(ctx, p);
  // The exit stops the recording, which waits (bounded) on the sound server: frozen, it holds the exit.
  sound.pulse.daemon.kill("SIGSTOP");
  try {
    const exit = ended(p.server);
    p.server.kill("SIGTERM");
    await until(() => /app exit: flushing active recording/.test(profileLog(p)), "the exit to begin");
    p.server.kill("SIGTERM");
    assert.deepEqual(await exit, [143, null], p.stderr);
    // Ended at once: the recording's stop never finished.
    assert.doesNotMatch(profileLog(p), /recording: stopped after/);
  } finally {
    sound.pulse.daemon.kill("SIGCONT");
  }
});

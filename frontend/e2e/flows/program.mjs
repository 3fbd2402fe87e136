// The program in its real WebKitGTK windows (`tamsu-dev ui window` on a private X server): the ready
// line, and a recording that outlives no way of ending the program — SIGTERM, SIGINT and the tray's
// Quit each stop it with its stop times written and end with status 0.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { readyProfile, until } from "../harness.mjs";
import { flow } from "../lib.mjs";
import { soundSetup } from "../recordingLib.mjs";
import { CALL, privateDisplay, profileLog, ProgramWindow } from "../windowLib.mjs";

/** A ready profile on a private sound server and display, and the program's window on both. */
async function programSetup(p) {
  const sound = await soundSetup(p);
  readyProfile(p);
  const display = await privateDisplay();
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await p.window?.stop();
    await stop();
    await display.stop();
  };
  p.window = await ProgramWindow.start(p, display.display, ["--server", sound.pulse.server, "--no-sweep"]);
  return { sound, window: p.window };
}

/** Starts a recording on "Desk mic" from the main page and waits until its first second is on disk. */
async function startRecording(window) {
  const started = await window.js(
    "main",
    `${CALL} const mic = (await call('list_audio_sources')).find((s) => s.kind === 'mic' && s.description === 'Desk mic');` +
      ` return await call('start_recording', {req: {mic_source_id: mic.id, title: 'Until the end'}});`,
  );
  assert.equal(started.state, "recording");
  const manifestFile = join(started.session_root, "manifest.json");
  await until(() => {
    if (!existsSync(manifestFile)) return false;
    const chunk = JSON.parse(readFileSync(manifestFile, "utf8")).chunks?.[0];
    const wav = chunk && join(started.session_root, chunk.mic_wav_relative);
    return wav && existsSync(wav) && statSync(wav).size > 44 + 32000;
  }, "a second of audio in the first chunk", 60_000);
  return manifestFile;
}

const endings = [
  ["SIGTERM", (w) => w.child.kill("SIGTERM")],
  ["SIGINT", (w) => w.child.kill("SIGINT")],
  ["the tray's Quit", (w) => w.write("tray tray_quit")],
];

for (const [name, end] of endings)
  flow(`program: ${name} while recording stops the recording, writes its stop times and exits with 0`, async (_ctx, p) => {
    const { window } = await programSetup(p);
    const manifestFile = await startRecording(window);
    end(window);
    const exit = await window.exited;
    assert.deepEqual([exit.code, exit.signal], [0, null], window.stderr);
    const log = profileLog(p);
    assert.match(log, /app exit: flushing active recording/);
    assert.doesNotMatch(log, /app exit: recorder teardown failed/);
    assert.doesNotMatch(log, /app close:/);
    const manifest = JSON.parse(readFileSync(manifestFile, "utf8"));
    assert.ok(manifest.chunks.length >= 1);
    for (const c of manifest.chunks) assert.equal(typeof c.ended_at_unix_seconds, "number", JSON.stringify(c));
    assert.ok(manifest.recording_segments.length >= 1);
    for (const s of manifest.recording_segments) assert.equal(typeof s.stopped_at_unix_seconds, "number", JSON.stringify(s));
  });

flow("program: the main page's first render logs the ready line once, with the milliseconds the window reports", async (_ctx, p) => {
  const { window } = await programSetup(p);
  assert.equal(window.ready.ready, "main");
  assert.ok(Number.isInteger(window.ready.ms) && window.ready.ms > 0, JSON.stringify(window.ready));
  // The hidden mini and reminder pages render too; only the main page's counts.
  await until(async () => (await window.js("reminder", "return document.documentElement.dataset.ready ?? null;")) === "1", "the reminder page to render");
  await until(async () => (await window.js("mini", "return document.documentElement.dataset.ready ?? null;")) === "1", "the mini page to render");
  const lines = profileLog(p).match(/main window ready: (\d+) ms after start/g) ?? [];
  assert.deepEqual(lines, [`main window ready: ${window.ready.ms} ms after start`]);
  // No recording: the exit has nothing to flush and still ends with 0.
  window.write("quit");
  assert.equal((await window.exited).code, 0);
  assert.doesNotMatch(profileLog(p), /flushing active recording/);
});

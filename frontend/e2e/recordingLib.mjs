// A meeting recorded from the page on a private sound server: the speech models, the sound devices,
// the record view, and the recording itself with speech on the mic and on the speakers, the mini
// window beside it, pause, resume and finish.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { pageInvoke, setMachineSettings, until } from "./harness.mjs";
import { openPage } from "./lib.mjs";
import { PrivatePulse } from "./pulse.mjs";
import { installGeneratedWhisper } from "./sessions.mjs";
import { profileLog } from "./windowLib.mjs";

const REAL_WHISPER = process.env.TAMSU_TEST_MODELS_DIR ? join(process.env.TAMSU_TEST_MODELS_DIR, "ggml-base.en.bin") : null;
const REAL_VAD = join(process.env.TAMSU_TEST_MODEL_CACHE ?? "/var/cache/tamsu/test-models", "vad-web-0.0.31", "silero_vad_v5.onnx");
export const real = REAL_WHISPER !== null && existsSync(REAL_WHISPER);

const MIC_TEXT =
  "Please send the quarterly budget report to the finance team before Friday. We also need the slides for the board meeting and a short summary of the customer feedback.";
const SPEAKER_TEXT =
  "The weather in the mountains will be sunny tomorrow morning, with light winds from the west and a chance of rain later in the evening near the coast.";

/** A live speech model in the profile (the real Whisper model where the machine has it, else the
 * generated Parakeet model) and the voice-activity model of the faint-audio marker. */
export function installModels(p) {
  const models = join(p.dir, "models");
  mkdirSync(join(models, "vad"), { recursive: true });
  if (real) symlinkSync(REAL_WHISPER, join(models, "ggml-base.en.bin"));
  else execFileSync(p.dev, ["test-model", "parakeet", join(models, "parakeet", "parakeet-tdt-0.6b-v2-int8")], { stdio: "ignore" });
  const vad = join(models, "vad", "silero_vad_v5.onnx");
  if (existsSync(REAL_VAD)) copyFileSync(REAL_VAD, vad);
  else execFileSync(p.dev, ["test-model", "silero", vad], { stdio: "ignore" });
}

/** A private sound server for the profile's bridge, with speakers as the default output and one
 * microphone, "Desk mic". */
export async function soundSetup(p) {
  const pulse = await PrivatePulse.start();
  // The bridge goes first (it stops a running recording), then the sound server.
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await stop();
    await pulse.stop();
  };
  const speakers = pulse.speakers();
  const mic = pulse.virtualMic("desk", "Desk mic");
  return { pulse, speakers, mic };
}

/** A live engine that stays busy: the generated Whisper model, whose decodes of a tone run long, as the
 * profile's speech model, and the profile's log verbose enough to show each decode begin and end. */
export function busyLiveEngine(p) {
  installGeneratedWhisper(p);
  setMachineSettings(p, { debug_level: "full" });
}

/** The live decodes the profile's log shows begun and ended so far. */
export function liveDecodes(p) {
  const log = profileLog(p);
  return { begun: (log.match(/live gate: DECODE/g) ?? []).length, ended: (log.match(/ decode win=/g) ?? []).length };
}

/** Plays a long tone into the microphone and waits until a live decode has begun and not ended. */
export async function untilDecoding(p, { pulse, mic }) {
  void pulse.play(mic.feed, pulse.toneWav("busy-engine", 300, 300, 0.5, "tremolo", "3", "80"));
  await until(() => {
    const d = liveDecodes(p);
    return d.begun > d.ended;
  }, "a live decode in flight", 120_000);
  return liveDecodes(p);
}

/** Checks, after an exit that began while a decode was in flight (`before`), that the exit stopped the
 * recording and the engine: nothing was left running, and the decode in flight never reported its end. */
export function assertExitStoppedTheDecode(p, before) {
  const log = profileLog(p);
  assert.match(log, /app exit: flushing active recording/);
  assert.doesNotMatch(log, /threads still busy after shutdown|recorder teardown failed|recording tasks still running/);
  assert.equal(liveDecodes(p).ended, before.ended);
}

/** Opens the record view in the main page and picks "Desk mic". */
export async function enterRecordView(main) {
  await main.waitForSelector(".app .rail");
  await main.click(".nav-item--record");
  await main.waitForSelector(".rec-start__mic");
  await main.selectOption(".rec-start__mic", { label: "Desk mic" });
}

export const snapshot = async (page) => (await pageInvoke(page, "recording_snapshot"))[1];
export const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
// A turn's words without its time stamp and pending tail.
const turnWords = (page, sel) =>
  page.$$eval(sel, (els) =>
    els.map((e) =>
      [...e.querySelector(".turn-text").childNodes]
        .filter((n) => !n.classList?.contains("turn-ts") && n.tagName !== "EM")
        .map((n) => n.textContent)
        .join("")
        .trim(),
    ),
  );
// What the main window shows of the other side: its settled turns and its missed-speech lines.
const otherSide = (page) =>
  page.$$eval(".notebook__transcript > .turn", (els) =>
    els.flatMap((e) => {
      if (e.classList.contains("turn--marker")) return e.textContent.includes("meeting audio") ? [e.textContent] : [];
      if (!e.classList.contains("them") || e.style.opacity !== "1") return [];
      const words = [...e.querySelector(".turn-text").childNodes].filter((n) => !n.classList?.contains("turn-ts") && n.tagName !== "EM");
      return [words.map((n) => n.textContent).join("").trim()];
    }),
  );

/** From the open record view: starts, opens the mini window, plays about ten seconds of speech on
 * each side, pauses, checks the mini window and its Stop, resumes and finishes. Answers the started
 * recording's snapshot and the mini page. */
export async function recordMeeting(ctx, p, { pulse, speakers, mic }, main) {
  await main.click("button:has-text(\"Start recording\")");
  await main.waitForSelector(".notebook .notebook__rec");
  const started = await snapshot(main);
  assert.equal(started.state, "recording");
  assert.match(await main.textContent(".notebook__rec"), /^REC · \d\d:\d\d:\d\d$/);
  const mini = await openPage(ctx, p, "mini", { width: 320, height: 108 });
  await mini.waitForSelector(".mini__dot--rec");

  // About ten seconds of speech on each side, a second after the start.
  const micWav = pulse.speechWav("mic", MIC_TEXT, 1, 1);
  const outWav = pulse.speechWav("out", SPEAKER_TEXT, 1, 1);
  assert.ok(pulse.seconds(micWav) >= 10, "the mic's speech lasts about 10 s");
  await main.evaluate(() => {
    const w = window;
    w.__highestLevel = 0;
    w.__levelWatch = setInterval(() => {
      const fill = document.querySelector(".rec-level-row [data-testid=mic-level-fill]");
      w.__highestLevel = Math.max(w.__highestLevel, parseFloat(fill?.style.width ?? "0") || 0);
    }, 20);
  });
  const played = Promise.all([pulse.play(mic.feed, micWav), pulse.play(speakers, outWav)]);

  // Turns of both sides arrive, and the level bar moved while the mic spoke.
  // Bounds for a loaded machine or a sanitizer build.
  await main.waitForSelector(".notebook__transcript .turn.me", { timeout: 90_000 });
  await main.waitForSelector(".notebook__transcript .turn.them", { timeout: 90_000 });
  assert.equal(await main.$(".rec-waiting"), null);
  await played;
  await until(() => main.evaluate(() => window.__highestLevel > 0), "the level bar to have moved", 30_000);
  await main.evaluate(() => clearInterval(window.__levelWatch));

  // A line settles once the engine has heard enough after it; the comparison below is of settled lines.
  await until(async () => (await otherSide(main)).length > 0, "a settled line of the other side", 90_000);
  await main.click("button:has-text(\"Pause recording\")");
  await main.waitForSelector("button:has-text(\"Resume\")");
  const pauses = await texts(main, ".turn--pause");
  assert.equal(pauses.length, 1);
  assert.match(pauses[0], /^\[paused at \d\d:\d\d:\d\d\]$/);
  assert.match(await main.textContent(".notebook__rec"), /^PAUSED · \d\d:\d\d:\d\d$/);
  assert.equal((await snapshot(main)).state, "paused");

  // The mini window holds the other side's turns only, the same ones the main window shows.
  await mini.waitForSelector(".mini__dot--paused");
  const mineWords = await turnWords(main, ".notebook__transcript .turn.me:not([style*='0.65'])");
  let last = null;
  await until(async () => {
    const theirs = (await otherSide(main)).slice(-6);
    const bubbles = (await texts(mini, ".mini__bubble:not(.mini__interim)")).map((t) => t.trim());
    last = { theirs, bubbles };
    return theirs.length > 0 && JSON.stringify(theirs) === JSON.stringify(bubbles);
  }, "the mini window's bubbles to match the main window's turns of the other side", 15_000).catch((e) => {
    throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
  });
  if (real) {
    const bubbles = (await texts(mini, ".mini__bubble")).map((t) => t.trim());
    assert.match(mineWords.join(" ").toLowerCase(), /budget|finance/);
    assert.match(bubbles.join(" ").toLowerCase(), /weather|mountains/);
    assert.doesNotMatch(bubbles.join(" ").toLowerCase(), /budget|finance/);
  }

  // The mini window's Stop asks first; cancelling keeps the recording.
  await mini.click(".mini__btn--stop");
  await mini.waitForSelector(".modal__title:has-text(\"Stop recording?\")");
  assert.equal(await mini.textContent(".modal__body"), "Stops capture and starts finalizing this meeting.");
  await mini.click(".modal button:has-text(\"Cancel\")");
  await mini.waitForSelector(".modal", { state: "detached" });
  assert.equal((await snapshot(main)).state, "paused");

  await main.click("button:has-text(\"Resume\")");
  await main.waitForSelector("button:has-text(\"Pause recording\")");
  assert.match(await main.textContent(".notebook__rec"), /^REC · /);
  await mini.waitForSelector(".mini__dot--rec");

  // Finish is offered while paused; the root stops the capture and starts the finalize cascade.
  await main.click("button:has-text(\"Pause recording\")");
  await main.click("button:has-text(\"Finish & summarize\")");
  await main.waitForSelector(".main__body[data-route=library]");
  await until(async () => {
    const s = await snapshot(main);
    return s === null || s.state === "stopped";
  }, "the recording to stop", 30_000);
  return { started, mini };
}

// The session player's own controls, checked the same way in chromium and in the program's WebKitGTK
// window: the length shows as digits before anything plays, Play moves the position, the slider seeks.
import assert from "node:assert/strict";
import { until } from "./harness.mjs";

/** RUN(body) runs BODY, one line of script, as an async function in the page and answers its value.
 * VIEW is the session view's selector; PRESS(label) presses the player's button of that name. */
export async function playerControlsWork(run, view, press, bound = 60_000) {
  const q = (sel) => `document.querySelector(${JSON.stringify(`${view} ${sel}`)})`;
  const text = (label) => run(`return ${q(`.playback [aria-label="${label}"]`)}?.textContent ?? null;`);
  assert.equal(await run(`return ${q("audio.playback__audio")}.hasAttribute("controls");`), false, "the engine's own controls are off");
  // A 20 s archive: its length as m:ss, from the element's metadata, with nothing played yet.
  const length = await until(async () => {
    const t = await text("Duration");
    return t && /^\d+:\d\d$/.test(t) ? t : null;
  }, "the player's length as digits", bound);
  assert.match(length, /^0:(19|20)$/);
  assert.equal(await text("Position"), "0:00");

  await press("Play");
  await until(async () => (await text("Position")) !== "0:00", "the position to move while playing", bound);
  await until(async () => (await run(`return !!${q('.playback button[aria-label="Pause"]')};`)) === true, "the Pause button", bound);
  await press("Pause");
  await until(async () => (await run(`return ${q("audio.playback__audio")}.paused;`)) === true, "the player to pause", bound);

  // The slider as a user moves it: its value set and an input event sent.
  await run(
    `const s = ${q('input[aria-label="Seek"]')}; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(s, "12"); s.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
  );
  await until(async () => (await text("Position")) === "0:12", "the position after the seek", bound);
  const at = await run(`return ${q("audio.playback__audio")}.currentTime;`);
  assert.ok(Math.abs(at - 12) < 0.5, `the element is at ${at} s`);
}

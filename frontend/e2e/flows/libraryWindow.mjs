// The library in the program's real WebKitGTK window (`tamsu-dev ui window` on a private X server and
// sound server): two meetings listed and the newer one open, read from the page and from the window's
// own snapshot, and its player ready on the meeting's Ogg Opus through the engine's media stack, its
// length shown, playing and seeking under the page's own controls.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { readyProfile, until } from "../harness.mjs";
import { flow } from "../lib.mjs";
import { playerControlsWork } from "../playerChecks.mjs";
import { soundSetup } from "../recordingLib.mjs";
import { meeting, sessionDir } from "../sessions.mjs";
import { privateDisplay, ProgramWindow } from "../windowLib.mjs";

/** The PNG's pixels as { width, height, at(x, y) → [r, g, b] }. */
function decodePng(file) {
  const [width, height] = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file], { encoding: "utf8" })
    .trim()
    .split(",")
    .map(Number);
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 64 * 1024 * 1024 });
  const at = (x, y) => [...raw.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)];
  return { width, height, at };
}

/** Pixels of the rectangle within `tolerance` (summed channel difference) of `rgb`. */
function near(image, { x0, y0, x1, y1 }, rgb, tolerance = 48) {
  let n = 0;
  for (let y = Math.max(0, y0); y < Math.min(y1, image.height); y++)
    for (let x = Math.max(0, x0); x < Math.min(x1, image.width); x++) {
      const c = image.at(x, y);
      n += Math.abs(c[0] - rgb[0]) + Math.abs(c[1] - rgb[1]) + Math.abs(c[2] - rgb[2]) <= tolerance;
    }
  return n;
}

// A rectangle of an element and a colour it is drawn with, as the page computes them.
const LOOK = `const look = (sel, prop) => { const e = document.querySelector(sel); const b = e.getBoundingClientRect();
  const probe = document.createElement('span'); probe.style.color = getComputedStyle(e)[prop]; document.body.append(probe);
  const rgb = getComputedStyle(probe).color.match(/[\\d.]+/g).slice(0, 3).map(Number); probe.remove();
  return { x0: Math.round(b.left), y0: Math.round(b.top), x1: Math.round(b.right), y1: Math.round(b.bottom), rgb }; };`;

flow("window: the library of two meetings with the newer one open, drawn in the real window; its player reaches canplay on the Ogg Opus, shows its length, plays and seeks", async (_ctx, p) => {
  const { pulse } = await soundSetup(p);
  readyProfile(p);
  meeting(p, "older", "the budget was approved", { title: "Budget review", seconds: 20 });
  meeting(p, "newer", "the pilot ships in March", { title: "Pilot launch", seconds: 20 });
  const manifest = (id) => JSON.parse(readFileSync(join(sessionDir(p, id), "manifest.json"), "utf8"));
  p.command("session_meta_update", { req: { session_id: "older", created_at_unix_seconds: manifest("older").created_at_unix_seconds - 3600 } });
  const display = await privateDisplay();
  const stop = p.stop.bind(p);
  let window = null;
  p.stop = async () => {
    await window?.stop();
    await stop();
    await display.stop();
  };
  // The web engine's audio goes to the private sound server too.
  p.env.PULSE_SERVER = pulse.server;
  window = await ProgramWindow.start(p, display.display, ["--server", pulse.server, "--no-sweep"]);

  const js = (body) => window.js("main", body);
  await until(async () => (await js("return document.querySelectorAll('.session-row').length;")) === 2, "two rows listed", 60_000);
  assert.deepEqual(await js("return [...document.querySelectorAll('.session-row .session-row__name')].map((e) => e.textContent);"), ["Pilot launch", "Budget review"]);
  const view = '.session-view[data-session="newer"]';
  await until(() => js(`return !!document.querySelector('${view} .turn');`), "the open meeting's transcript", 60_000);
  assert.equal(await js(`return document.querySelector('${view} h1.summary-pane__title').textContent;`), "Pilot launch");
  assert.match(await js(`return document.querySelector('${view} .turn').textContent;`), /pilot ships in March/i);
  assert.equal(await js("return document.querySelector('.session-row--active').dataset.session;"), "newer");

  // The player: the engine's media stack demuxes and decodes the Ogg Opus far enough to play it.
  await until(() => js(`return document.querySelector('${view} audio.playback__audio')?.readyState >= 3;`), "the player to reach canplay", 60_000);
  const audio = await js(`const a = document.querySelector('${view} audio.playback__audio'); return { duration: a.duration, failure: a.error?.message ?? null, src: a.src.slice(0, 5) };`);
  assert.equal(audio.failure, null);
  assert.equal(audio.src, "blob:");
  const seconds = manifest("newer").chunks.reduce((sum, c) => sum + c.duration_seconds, 0);
  assert.ok(Math.abs(audio.duration - seconds) <= 0.5, `duration ${audio.duration}, manifest ${seconds}`);

  // The window's own pixels: the open row's gold edge, and the ink of its heading and of both titles.
  const file = join(p.root, "library.png");
  const shot = await window.send(`snapshot main ${file}`);
  assert.ok(shot.bytes > 0, JSON.stringify(shot));
  const image = decodePng(file);
  assert.deepEqual([image.width, image.height], await js("return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio];"));
  const edge = await js(`${LOOK} return look('.session-row--active', 'borderLeftColor');`);
  const edgeArea = 3 * (edge.y1 - edge.y0);
  assert.ok(near(image, { ...edge, x1: edge.x0 + 3 }, edge.rgb) > edgeArea * 0.8, `gold edge ${JSON.stringify(edge)}`);
  for (const sel of [`${view} h1.summary-pane__title`, '.session-row[data-session="newer"] .session-row__name', '.session-row[data-session="older"] .session-row__name']) {
    const ink = await js(`${LOOK} return look('${sel.replace(/'/g, "\\'")}', 'color');`);
    assert.ok(near(image, ink, ink.rgb, 96) > 20, `${sel} drawn in ${ink.rgb}`);
  }

  // The player's own controls, where the engine's stayed on a spinner and "--:--".
  await playerControlsWork(js, view, (label) => js(`document.querySelector('${view} .playback button[aria-label="${label}"]').click(); return true;`));
});

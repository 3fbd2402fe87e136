// Front-end timings in chromium against `tamsu-dev ui serve` (a script, not a test):
//   node bench/frontend/bench_library.mjs   (TAMSU_DEV names the tamsu-dev executable; run from anywhere)
// Medians of 5 runs: first paint of a 3,000- and a 10,000-turn transcript through the virtualizer and
// of the same rows as a plain list; the 95th-percentile frame of a scripted scroll to the end; the
// find bar reaching a word in the last turn; opening 1 MiB of notes in the editor. In the
// program's own page, on a profile of 1,000 finalized sessions and a 3-hour meeting of 3,000 segments
// (its transcript.md written by the program's transcript writer): the Library click to its first
// painted row, the page loaded afresh to its first painted row, and the meeting's Transcript tab click
// to its first painted turn.
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "../../frontend");
const { launchBrowser, Profile, readyProfile } = await import(join(frontend, "e2e/harness.mjs"));
const { openFixturePage } = await import(join(frontend, "e2e/fixturePages.mjs"));

const dev = process.env.TAMSU_DEV;
if (!dev || !existsSync(dev)) {
  console.error("TAMSU_DEV must name the tamsu-dev executable");
  process.exit(1);
}

const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** The 3-hour meeting: one chunk of 10,800 s whose 3,000 segments alternate between the two sides,
 * "needle" in the last; transcript.md rendered from them by the program. */
function longMeeting(p, id) {
  const dir = join(p.dir, "sessions", id);
  const run = (...args) => execFileSync(dev, args, { env: p.env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const started = Math.floor(Date.now() / 1000) - 10800;
  run("session", "create", dir, "--id", id, "--aec", "disabled", "--now", String(started));
  run("session", "open-chunk", dir, "--now", String(started));
  run("session", "close-chunk", dir, "--now", String(started + 10800), "--mic-samples", String(10800 * 16000), "--system-samples", String(10800 * 16000));
  run("session", "stop", dir, "--now", String(started + 10800));
  const segments = [[], []];
  for (let i = 0; i < 3000; i++) {
    const text = i === 2999 ? "and finally the needle we looked for" : `turn ${i} ${"words ".repeat(1 + (i % 7)).trim()}`;
    segments[i % 2].push({ start_ms: i * 3600, end_ms: i * 3600 + 3400, text, confidence: null, speaker_id: null });
  }
  const tracks = ["mic", "system"].map((track, t) => ({ track, source_wav_relative: `chunks/0001/${track}.wav`, segments: segments[t] }));
  const transcript = { schema_version: 1, session_id: id, provider: "stub_local", model: "stub", transcribed_at_unix_seconds: started + 10800, chunks: [{ chunk_index: 1, tracks }] };
  writeFileSync(join(dir, "transcript.dedup.json"), JSON.stringify(transcript));
  writeFileSync(join(dir, "transcript.md"), run("transcript", "markdown", dir));
  run("session", "mark-finalized", dir, "--now", String(started + 10800));
}

/** Milliseconds from clicking the `button` reading `label` in the page to the first frame after
 * `probe` exists. */
const clickToPaint = (page, button, label, probe) =>
  page.evaluate(
    ([b, l, q]) =>
      new Promise((resolve) => {
        const target = [...document.querySelectorAll(b)].find((e) => e.textContent.trim() === l);
        const t0 = performance.now();
        target.click();
        const check = () => (document.querySelector(q) ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(check));
        requestAnimationFrame(check);
      }),
    [button, label, probe],
  );

const browser = await launchBrowser();
const p = new Profile(dev);
const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
try {
  readyProfile(p);
  // The library's newest meeting ends four hours ago: the long meeting is the newest and opens first.
  const fillEnd = String(Math.floor(Date.now() / 1000) - 4 * 3600);
  execFileSync(dev, ["session", "fill", p.dir, "--count", "1000", "--seconds", "2700", "--now", fillEnd], { env: p.env, stdio: "ignore" });
  longMeeting(p, "long-meeting");
  await p.serve();

  // The program's page: the Library from Settings (which shows the list it last had at once, then the
  // fresh one), a fresh load, and the long meeting's Transcript tab from its Notes tab.
  const app = await ctx.newPage();
  await app.goto(p.pageUrl("main"));
  await app.waitForFunction(() => document.documentElement.dataset.ready === "1");
  const row = ".library__list .session-row";
  const view = '.session-view[data-session="long-meeting"]';
  await app.waitForSelector(`${view} .turn`);
  const libraryClicks = [];
  const loads = [];
  const tabClicks = [];
  for (let i = 0; i < RUNS; i++) {
    await app.click(".rail .nav-item:has-text('Settings')");
    await app.waitForSelector(row, { state: "detached" });
    libraryClicks.push(await clickToPaint(app, ".rail .nav-item[data-key=library]", "Library", row));
    await app.reload();
    // From the navigation's start: the page's script, its start-up calls and the listing of 1,000.
    loads.push(
      await app.evaluate(
        (q) =>
          new Promise((resolve) => {
            const check = () => (document.querySelector(q) ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(check));
            check();
          }),
        row,
      ),
    );
    await app.waitForSelector(`${view} .turn`);
    await app.click(`${view} button[role=tab]:has-text('Notes')`);
    await app.waitForSelector(`${view} .turn`, { state: "detached" });
    tabClicks.push(await clickToPaint(app, `${view} button[role=tab]`, "Transcript", `${view} .turn`));
  }
  await app.close();

  const page = await openFixturePage(ctx, p, "transcript", "bench=1");
  const show = (kind, n) => page.evaluate(([k, c]) => window.benchShow(k, c), [kind, n]);
  const results = {};
  for (const [kind, n] of [["plain", 3000], ["transcript", 3000], ["transcript", 10000], ["notes", 1024 * 1024]]) {
    const times = [];
    for (let i = 0; i < RUNS; i++) times.push(await show(kind, n));
    results[`${kind} ${n}`] = median(times);
  }

  // Scroll to the end of the 3,000 turns in steps, one per frame, and time the frames.
  const frames = [];
  for (let i = 0; i < RUNS; i++) {
    await show("transcript", 3000);
    frames.push(
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const list = document.querySelector(".bench .transcript-list");
            const deltas = [];
            let last = performance.now();
            const step = () => {
              const now = performance.now();
              deltas.push(now - last);
              last = now;
              if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) {
                deltas.sort((a, b) => a - b);
                resolve(deltas[Math.floor(deltas.length * 0.95)]);
                return;
              }
              list.scrollTop += 600;
              requestAnimationFrame(step);
            };
            requestAnimationFrame(step);
          }),
      ),
    );
  }

  // The find bar from the top of the transcript to the word in its last turn.
  const finds = [];
  for (let i = 0; i < RUNS; i++) {
    await show("transcript", 3000);
    await page.keyboard.press("Control+f");
    await page.waitForSelector(".findbar__input");
    await page.fill(".findbar__input", "needle");
    await page.evaluate(() => window.getSelection()?.removeAllRanges());
    const t0 = await page.evaluate(() => performance.now());
    await page.press(".findbar__input", "Enter");
    await page.waitForFunction(() => window.getSelection()?.toString() === "needle");
    finds.push((await page.evaluate(() => performance.now())) - t0);
    await page.press(".findbar__input", "Escape");
  }

  const plain = results["plain 3000"];
  const t3 = results["transcript 3000"];
  const t10 = results["transcript 10000"];
  console.log(`plain list, 3,000 rows, first paint:          ${fmt(plain)}`);
  console.log(`transcript, 3,000 turns, first paint:         ${fmt(t3)}  (target: <= plain and < 150 ms)`);
  console.log(`transcript, 10,000 turns, first paint:        ${fmt(t10)}  (target: <= 1.5 x the 3,000-turn one: ${fmt(1.5 * t3)})`);
  console.log(`scroll to the end, 95th-percentile frame:     ${fmt(median(frames))}  (target: < 32 ms)`);
  console.log(`find bar to a word in the last turn:          ${fmt(median(finds))}  (target: < 200 ms)`);
  console.log(`notes editor opening 1 MiB of Markdown:       ${fmt(results[`notes ${1024 * 1024}`])}`);
  console.log(`library of 1,000: Library click to first row: ${fmt(median(libraryClicks))}  (target: < 150 ms)`);
  console.log(`library of 1,000: page load to first row:     ${fmt(median(loads))}  (from the navigation's start)`);
  console.log(`3-hour meeting: Transcript tab to first turn: ${fmt(median(tabClicks))}  (target: <= plain and < 150 ms)`);
} finally {
  await ctx.close();
  await p.end();
  await browser.close();
}

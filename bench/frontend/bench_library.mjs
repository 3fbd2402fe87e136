// Front-end timings in chromium against `tamsu-dev ui serve` (a script, not a test):
//   node bench/frontend/bench_library.mjs   (TAMSU_DEV names the tamsu-dev executable; run from anywhere)
// Medians of 5 runs: first paint of a 3,000- and a 10,000-turn transcript through the virtualizer and
// of the same rows as a plain list; the 95th-percentile frame of a scripted scroll to the end; the
// find bar reaching a word in the last turn; opening 1 MiB of notes in the editor (one run).
import { existsSync } from "node:fs";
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

const browser = await launchBrowser();
const p = new Profile(dev);
const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
try {
  readyProfile(p);
  await p.serve();
  const page = await openFixturePage(ctx, p, "transcript", "bench=1");
  const show = (kind, n) => page.evaluate(([k, c]) => window.benchShow(k, c), [kind, n]);
  const results = {};
  // The notes take over a minute each time (see the figures in the closing note), so they run once.
  for (const [kind, n, runs] of [["plain", 3000, RUNS], ["transcript", 3000, RUNS], ["transcript", 10000, RUNS], ["notes", 1024 * 1024, 1]]) {
    const times = [];
    for (let i = 0; i < runs; i++) times.push(await show(kind, n));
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
} finally {
  await ctx.close();
  await p.stop();
  await browser.close();
}

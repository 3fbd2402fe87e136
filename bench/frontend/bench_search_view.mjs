// The search view's hits in chromium against `tamsu-dev ui serve` (a script, not a test):
//   node bench/frontend/bench_search_view.mjs   (TAMSU_DEV names the tamsu-dev executable; run from anywhere)
// On a profile of 1,000 finalized meetings whose title, transcript and notes all hold "pilot", the median
// of 5 runs from the search's answer arriving to its 1,000 hits (three highlighted match lines each)
// being painted (the start of the frame after the one that drew them), beside the same answer drawn as a
// plain list in the same page. The hit rows out of view are skipped by the browser (content-visibility).
// Target: under 150 ms, and at most 1.5 times the plain list.
import { cpSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "../../frontend");
const { launchBrowser, Profile, readyProfile } = await import(join(frontend, "e2e/harness.mjs"));
const { openFixturePage } = await import(join(frontend, "e2e/fixturePages.mjs"));
const { meeting, nowUnix, sessionDir } = await import(join(frontend, "e2e/sessions.mjs"));

const dev = process.env.TAMSU_DEV;
if (!dev || !existsSync(dev)) {
  console.error("TAMSU_DEV must name the tamsu-dev executable");
  process.exit(1);
}

const RUNS = 5;
const SESSIONS = 1000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** One meeting finalized for real, then copied under new ids (its audio left out: the search reads text). */
function library(p) {
  meeting(p, "m0000", "the pilot budget was approved", { title: "Pilot review 0000" });
  const model = sessionDir(p, "m0000");
  writeFileSync(join(model, "notes.md"), "Follow up on the pilot with the ward.");
  rmSync(join(model, "chunks"), { recursive: true, force: true });
  rmSync(join(model, "meeting.opus"), { force: true });
  const manifest = JSON.parse(readFileSync(join(model, "manifest.json"), "utf8"));
  for (let i = 1; i < SESSIONS; i++) {
    const id = `m${String(i).padStart(4, "0")}`;
    const dir = sessionDir(p, id);
    cpSync(model, dir, { recursive: true });
    const at = nowUnix() - i * 3600;
    writeFileSync(
      join(dir, "manifest.json"),
      JSON.stringify({ ...manifest, session_id: id, meeting_id: randomUUID(), title: `Pilot review ${id.slice(1)}`, created_at_unix_seconds: at }, null, 2),
    );
  }
}

const browser = await launchBrowser();
const p = new Profile(dev);
const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
try {
  readyProfile(p);
  library(p);
  await p.serve(["--no-sweep"]);
  const page = await openFixturePage(ctx, p, "search", "bench=1");
  // A first look, untimed: every hit has its three lines, highlighted.
  await page.evaluate((n) => window.benchSearch("pilot", n), SESSIONS);
  const lines = await page.$$eval(".search-hit", (els) => els.map((e) => [e.querySelectorAll(".search-hit__match").length, e.querySelectorAll("mark").length]));
  if (lines.length !== SESSIONS || lines.some(([m, k]) => m !== 3 || k < 4)) throw new Error(`unexpected hits: ${JSON.stringify(lines.slice(0, 3))} (${lines.length})`);
  const view = [];
  const plain = [];
  for (let i = 0; i < RUNS; i++) {
    view.push(await page.evaluate((n) => window.benchSearch("pilot", n), SESSIONS));
    plain.push(await page.evaluate((n) => window.benchPlain("pilot", n), SESSIONS));
  }
  const v = median(view);
  const b = median(plain);
  console.log(`search view, ${SESSIONS} hits x 3 lines, answer to paint: ${fmt(v)} (target < 150 ms)`);
  console.log(`plain list of the same rows: ${fmt(b)}`);
  console.log(`ratio: ${(v / b).toFixed(2)} (target <= 1.5)`);
} finally {
  await ctx.close();
  await browser.close();
  await p.end();
}

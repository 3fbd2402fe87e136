// The interface's flows in chromium through the loopback bridge, each on a fresh profile.
// Usage: run.mjs [flows/NAME.mjs ...] [--only TEXT] [--webkit]; without files every file in flows/ runs.
// --webkit runs, in place of chromium, the flows that also drive the program's real WebKitGTK window.
import { cpSync, existsSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchBrowser, Profile } from "./harness.mjs";
import { flows } from "./lib.mjs";

const dev = process.env.TAMSU_DEV;
if (!dev || !existsSync(dev)) {
  console.error("TAMSU_DEV must name the tamsu-dev executable");
  process.exit(1);
}

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const onlyAt = args.indexOf("--only");
const only = onlyAt >= 0 ? args.splice(onlyAt, 2)[1] : undefined;
const webkitAt = args.indexOf("--webkit");
const webkit = webkitAt >= 0 && args.splice(webkitAt, 1).length > 0;
const files = args.length
  ? args.map((f) => resolve(f))
  : readdirSync(join(here, "flows")).filter((f) => f.endsWith(".mjs")).sort().map((f) => join(here, "flows", f));
for (const f of files) await import(pathToFileURL(f).href);

const browser = webkit ? null : await launchBrowser();
let failed = 0;
let ran = 0;
for (const f of flows) {
  if (only && !f.name.includes(only)) continue;
  if (webkit && !f.webkit) continue;
  ran++;
  const p = new Profile(dev);
  const ctx = webkit ? null : await browser.newContext();
  // Bounds, not waits: a page that loads behind a sanitizer build on a busy machine can take longer
  // than the library's 30 s.
  ctx?.setDefaultTimeout(90_000);
  const started = Date.now();
  try {
    await f.fn(ctx, p, { webkit });
    console.log(`ok   ${f.name} (${Date.now() - started} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${f.name}\n     ${e?.stack ?? e}\n     server: ${p.stderr ?? ""}`);
    // The profile goes with the run: its log is kept beside the other artefacts.
    const logs = join(p.dir, "logs");
    if (existsSync(logs)) {
      const kept = join(process.env.TAMSU_E2E_ARTEFACTS || join(tmpdir(), "tamsu-e2e-artefacts"), `${f.name.replace(/[^\w]+/g, "-").slice(0, 60)}-${Date.now()}-logs`);
      cpSync(logs, kept, { recursive: true });
      console.log(`     log kept in ${kept}`);
    }
  } finally {
    // A clean-up that fails is the flow's failure too, told here rather than as an unhandled rejection.
    try {
      await ctx?.close();
      await p.end();
    } catch (e) {
      failed++;
      console.log(`FAIL ${f.name}: its clean-up\n     ${e?.stack ?? e}`);
    }
  }
}
await browser?.close();
if (ran === 0) console.log("FAIL no flow matched");
process.exit(failed || ran === 0 ? 1 : 0);

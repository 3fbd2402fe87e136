// What a new user meets: the wizard on a fresh profile, a first meeting with no speech model installed
// ending in a finalize card that says where and why it stopped, the Parakeet row that cannot be
// downloaded, and one server per profile. Each screen is checked and kept in both themes.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { emitFrom, pageInvoke, readyProfile, until } from "../harness.mjs";
import { CARD, cardShows } from "../finalizeCard.mjs";
import { machineVaultToMicrophone, passTermsAndConsent, useDefaultFolder } from "../gatesLib.mjs";
import { flow, openPage } from "../lib.mjs";
import { enterRecordView, snapshot, soundSetup } from "../recordingLib.mjs";
import { keepScreen, SCREEN } from "../screens.mjs";

const PARAKEET = "parakeet-tdt-0.6b-v2-int8";
const NO_MODEL = "No transcription model is installed — install one in Settings → Providers.";

/** No speech model anywhere: neither in the profile nor in a resource folder. */
function withoutModels(p) {
  p.env.TAMSU_WHISPER_MODEL_DIR = "";
  p.env.TAMSU_PARAKEET_MODEL_DIR = "";
}

flow("first meeting without a model: the wizard, the record view with notices, and a card naming Transcribing, the reason and the title", async (ctx, p) => {
  useDefaultFolder(p);
  withoutModels(p);
  const sound = await soundSetup(p);
  await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
  const main = await openPage(ctx, p, "main", SCREEN);

  await passTermsAndConsent(main);
  await main.waitForSelector(".wizard-step[data-step=welcome]");
  await keepScreen(main, "wizard-welcome", { mark: ".wizard-step__logo" });
  await main.click('button:has-text("Get started")');
  await main.uncheck("text=Check for new versions automatically");
  await main.click('button:has-text("Continue")');
  await main.waitForSelector(".wizard-step[data-step=vault]");
  await main.click(".vault-card[data-kind=passphrase]");
  await keepScreen(main, "wizard-passphrase", { mark: ".wizard-step__logo" });
  await main.click('button:has-text("← Back")');
  await machineVaultToMicrophone(main);
  await main.waitForSelector(".wizard-step[data-step=microphone] .wizard-step__mic");
  await main.click('button:has-text("Continue")');
  await main.waitForSelector(`.wizard-step[data-step=model] [data-model="${PARAKEET}"] .model-row__hand`);
  assert.match(await main.textContent(".wizard-step[data-step=model] .surface > .meta"), /No model is installed yet: download one below/);
  await keepScreen(main, "wizard-models", { mark: ".wizard-step__logo" });
  await main.click('button:has-text("Start using Tamsu")');
  await main.waitForSelector(".app .rail");

  await enterRecordView(main);
  await main.fill(".rec-start__title", "Budget review");
  await main.click('button:has-text("Start recording")');
  await main.waitForSelector(".notebook .notebook__rec");
  const { session_id: sessionId } = await snapshot(main);
  // Notices of a troubled capture stack above the controls; the recording card stays away from the
  // recording screen it would only cover.
  await emitFrom(main, "audio-warning", { kind: "system-audio-lost" });
  // A warning that does not depend on the level: a heard level withdraws a "very low" notice.
  await emitFrom(main, "audio-warning", { kind: "mic-muted-externally" });
  await main.waitForSelector('.bgfin-toast[data-notice-id="audio-system-lost"]');
  await main.waitForSelector('.bgfin-toast[data-notice-id="audio-mic-muted"]');
  assert.equal(await main.locator(CARD).count(), 0);
  await keepScreen(main, "record-notices", { mark: ".brand-mark" });
  const stack = await main.$eval(".bgfin-stack", (e) => e.getBoundingClientRect().bottom);
  const controls = await main.$eval(".notebook__controls", (e) => e.getBoundingClientRect().top);
  assert.ok(stack <= controls, `the notices (bottom ${stack}) stand above the controls (top ${controls})`);

  await main.click('button:has-text("Pause recording")');
  await main.click('button:has-text("Finish & summarize")');
  const card = await cardShows(
    main,
    { title: "Budget review didn't finish", body: `Stopped at: Transcribing\n${NO_MODEL}` },
    "the card naming where and why the meeting stopped",
    60_000,
  );
  assert.deepEqual(card.actions, ["Open models", "Resume", "Keep as-is"]);
  const [, status] = await pageInvoke(main, "read_finalize_status", { sessionId });
  assert.equal(status.stage, "error");
  assert.ok(status.message.endsWith(NO_MODEL), status.message);
  await keepScreen(main, "finalize-card", { mark: ".brand-mark" });

  await main.click(`${CARD} .bgfin-action:has-text("Open models")`);
  await main.waitForSelector(`.asr-models [data-model="${PARAKEET}"]`);
  assert.equal(await main.$eval(".main__body", (e) => e.dataset.route), "settings");
});

flow("models: Parakeet offers no download and says how to install it by hand; a folder placed there shows installed", async (ctx, p) => {
  readyProfile(p);
  withoutModels(p);
  await p.serve();
  const page = await openPage(ctx, p, "main", SCREEN);
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.click('.settings-tab:text-is("Providers")');
  const row = `.asr-models [data-model="${PARAKEET}"]`;
  await page.waitForSelector(row);
  assert.deepEqual(await page.$$eval(`${row} button`, (b) => b.map((e) => e.textContent)), []);
  assert.doesNotMatch(await page.textContent(row), /Built in/);
  assert.match(
    await page.textContent(`${row} .model-row__hand`),
    new RegExp(`put its folder ${PARAKEET}/ in models/parakeet/ of your profile, or in the folder named by TAMSU_PARAKEET_MODEL_DIR`),
  );
  await keepScreen(page, "settings-models", { mark: ".brand-mark" });

  execFileSync(p.dev, ["test-model", "parakeet", join(p.dir, "models", "parakeet", PARAKEET)], { stdio: "ignore" });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.click('.settings-tab:text-is("Providers")');
  await page.waitForSelector(`${row}.model-row--active`);
  assert.equal(await page.$(`${row} .model-row__hand`), null);
  assert.match(await page.textContent(row), /● Active/);
  assert.ok(p.command("list_asr_models").find((m) => m.id === PARAKEET).installed);
  // With a model installed the banner about a missing one is gone.
  await until(async () => (await page.$(".banner--warning")) === null, "the missing-model banner to go");
});

flow("ui serve: a second server on the same profile is refused with the program's text; the first keeps serving and logging", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const second = spawn(p.dev, ["ui", "serve", "--profile", p.dir], { env: p.env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  second.stderr.on("data", (d) => (stderr += d));
  const code = await new Promise((resolve) => second.once("exit", resolve));
  assert.equal(code, 1);
  assert.match(stderr, /^Tamsu is already running for this profile — close the other window first\.$/m);

  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  const [status] = await pageInvoke(page, "vault_status");
  assert.equal(status, 200);
  const logs = readdirSync(join(p.dir, "logs"));
  assert.equal(logs.length, 1);
  const log = readFileSync(join(p.dir, "logs", logs[0]), "utf8");
  assert.match(log, /\[INFO  tamsu_app\] tamsu profile: /);
  assert.match(log, /\[ERROR tamsu_app\] another tamsu instance is already running for this profile/);
});

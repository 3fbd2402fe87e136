// The start-up gates in chromium: terms, consent, the set-up wizard, unlock and reset, vault settings.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowserOn, readyProfile, until, WEBKIT_UA } from "../harness.mjs";
import { answerDialog, createPassphraseVault, levelBarMoves, machineVaultToMicrophone, passTermsAndConsent, restartOn, unlock, useDefaultFolder } from "../gatesLib.mjs";
import { flow, openPage } from "../lib.mjs";
import { PrivatePulse } from "../pulse.mjs";

const PASS = "violet-harbour-57-Quokka-tangent";
const settingsOf = (dir) => JSON.parse(readFileSync(join(dir, "settings.json"), "utf8"));
const step = (page) => page.getAttribute(".wizard-step", "data-step");
const errorLine = (page) => page.textContent(".gate__error");


flow("first run: terms, consent, wizard with a passphrase vault and a metered mic, main frame; the next start asks to unlock", async (ctx, p) => {
  useDefaultFolder(p);
  const pulse = await PrivatePulse.start();
  try {
    const mic = pulse.virtualMic("wizard_mic", "Wizard-Mic");
    void pulse.play(mic.feed, pulse.toneWav("wizard_mic", 120, 440, 0.5, "tremolo", "1", "100"));
    p.pulseServer = pulse.server;
    await p.serve(["--server", p.pulseServer]);
    const webkitLike = await ctx.browser().newContext({ userAgent: WEBKIT_UA });
    await firstRun(webkitLike, p);
    await webkitLike.close();
  } finally {
    await pulse.stop();
  }
});

async function firstRun(ctx, p) {
  const page = await openPage(ctx, p);
  await page.waitForSelector(".gate--eula");
  assert.equal(await page.textContent(".gate--eula button.gate__go"), "Check the box to continue");
  await page.click(".doc-tab:has-text(\"Privacy Policy\")");
  await page.waitForSelector(".terms__doc h3");
  await passTermsAndConsent(page);

  await page.waitForSelector(".wizard-step[data-step=welcome]");
  assert.equal(await page.textContent("[aria-label='Setup progress']"), "Step 1 / 6 — Welcome");
  await page.click("button:has-text(\"Get started\")");
  await page.fill(".wizard-step__name", "  Ada Lovelace ");
  assert.equal(await page.isChecked("input[type=radio] >> nth=0"), true);
  assert.ok((await page.textContent(".wizard-step__choice >> nth=0")).includes(p.dir));
  await page.uncheck("text=Check for new versions automatically");
  await page.click("button:has-text(\"Continue\")");

  await page.waitForSelector(".wizard-step[data-step=vault]");
  await page.click(".vault-card[data-kind=passphrase]");
  const fields = await page.$$("input.pass-input__field");
  await fields[0].fill("password");
  assert.equal(await page.textContent(".pass-input__label-score"), "very weak");
  await fields[0].fill(PASS);
  await fields[1].fill(PASS);
  await page.click("button:has-text(\"Create vault\")");

  await page.waitForSelector(".wizard-step[data-step=ai-provider]", { timeout: 30000 });
  await page.click("button:has-text(\"Skip — I’ll use copy-paste\")");
  await page.waitForSelector(".wizard-step[data-step=microphone]");
  await page.waitForSelector(".wizard-step__mic");
  assert.deepEqual(await page.$$eval(".wizard-step__mic option", (o) => o.map((e) => e.textContent)), ["Wizard-Mic"]);
  const source = Number(await page.inputValue(".wizard-step__mic"));
  await levelBarMoves(page);
  await page.click("button:has-text(\"Continue\")");
  await page.waitForSelector(".wizard-step[data-step=model] .asr-models .model-row");
  await page.click("button:has-text(\"Start using Tamsu\")");
  await page.waitForSelector(".app .rail");

  const s = settingsOf(p.dir);
  assert.equal(s.user_display_name, "Ada Lovelace");
  assert.equal(s.auto_update_check, false);
  assert.equal(s.default_summary_provider ?? null, null);
  assert.ok(existsSync(join(p.dir, "keys.vault.json")));

  // The machine settings keep the chosen source by its stable key (the id is resolved on the sound server).
  assert.ok(source > 0);
  assert.ok(p.command("machine_settings").settings.default_mic_key);

  await restartOn(p, p.dir, ["--server", p.pulseServer]);
  const again = await openPage(ctx, p);
  await unlock(again, PASS);
  await again.waitForSelector(".app .rail");
}

flow("unlock: a wrong passphrase and a damaged vault file say different things; the field empties", async (ctx, p) => {
  readyProfile(p, PASS);
  await p.serve();
  const page = await openPage(ctx, p);
  await unlock(page, PASS + "x");
  await until(async () => (await page.$(".gate__error")) !== null, "the error line");
  assert.equal(await errorLine(page), "Wrong passphrase. Try again.");
  assert.equal(await page.inputValue("#unlock-pass"), "");

  writeFileSync(join(p.dir, "keys.vault.json"), "{\"version\": 1, \"payload\": \"not base64!\"}");
  await page.fill("#unlock-pass", PASS);
  await page.click("button:has-text(\"Unlock\")");
  await until(async () => (await errorLine(page)) !== "Wrong passphrase. Try again.", "the damaged file's own error");
  // The vault's own error (its friendly text and code), not the wrong-passphrase sentence.
  assert.equal(await errorLine(page), "missing field `schema_version` at line 1 column 40 (TAMSU-E014)");
  assert.equal(await page.inputValue("#unlock-pass"), "");
});

flow("reset with RESET drops the vault, keeps the sessions and starts the wizard", async (ctx, p) => {
  readyProfile(p, PASS);
  const session = join(p.dir, "sessions", "2026-05-21_meeting");
  mkdirSync(session, { recursive: true });
  writeFileSync(join(session, "transcript.md"), "# Meeting\n");
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".gate--unlock");
  await page.click("button:has-text(\"Forgot passphrase?\")");
  await page.fill(".vault-reset input", "reset");
  assert.equal(await page.isDisabled("button:has-text(\"Reset vault and start over\")"), true);
  await page.fill(".vault-reset input", "RESET");
  await page.click("button:has-text(\"Reset vault and start over\")");
  // The bootstrap record names this profile: the wizard resumes at its vault step.
  await page.waitForSelector(".gate--welcome .wizard-step__vault-cards, .gate--welcome[data-step=welcome]");
  assert.equal(existsSync(join(p.dir, "keys.vault.json")), false);
  assert.equal(readFileSync(join(session, "transcript.md"), "utf8"), "# Meeting\n");
});

flow("wizard: an empty custom folder receives the settings and the vault, and the next start unlocks from it", async (ctx, p) => {
  p.command("accept_eula");
  p.command("accept_consent");
  const target = join(p.root, "synced", "tamsu");
  mkdirSync(target, { recursive: true });
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".wizard-step[data-step=welcome]");
  await page.click("button:has-text(\"Get started\")");
  await page.fill(".wizard-step__name", "Grace");
  await page.uncheck("text=Check for new versions automatically");
  await page.check("input[type=radio] >> nth=1");
  await answerDialog(p, target);
  await page.click("button:has-text(\"Browse…\")");
  await page.waitForSelector(`.wizard-step__folder:has-text("${target}")`);
  // The restarted process prints its address again.
  const server = p.server;
  const restarted = new Promise((resolve) => server.stdout.on("data", (d) => String(d).includes('"url"') && resolve()));
  // The restarting step shows until the new process takes the page over, which can be too short a
  // moment to find by looking: its appearance is recorded as it happens.
  let restarting = false;
  await page.exposeFunction("__sawRestarting", () => (restarting = true));
  await page.evaluate(() =>
    new MutationObserver(() => document.querySelector(".wizard-step__restarting") && window.__sawRestarting()).observe(document.documentElement, { childList: true, subtree: true }),
  );
  await page.click("button:has-text(\"Continue\")");
  await until(() => restarting, "the restarting step");
  // The move copies the profile and then restarts the program; the next start opens the new folder.
  // The bootstrap record is written last, after the copy.
  await until(() => p.command("bootstrap_status").profile_dir === target, "the moved profile", 20000);
  // The restart ran to its end: the new process is up and ends on SIGTERM as the program does.
  await restarted;
  await p.endServer();
  assert.deepEqual([server.exitCode, server.signalCode], [0, null]);
  assert.equal(settingsOf(target).user_display_name, "Grace");
  assert.equal(settingsOf(target).auto_update_check, false);

  await restartOn(p, target);
  const next = await openPage(ctx, p);
  await next.waitForSelector(".wizard-step[data-step=vault]");
  await createPassphraseVault(next, PASS);
  await next.waitForSelector(".wizard-step[data-step=ai-provider]", { timeout: 30000 });
  await next.click("button:has-text(\"Skip →\")");
  await next.waitForSelector(".app .rail");
  assert.ok(existsSync(join(target, "keys.vault.json")));

  await restartOn(p, target);
  const third = await openPage(ctx, p);
  await unlock(third, PASS);
  await third.waitForSelector(".app .rail");
  assert.equal(settingsOf(target).user_display_name, "Grace");
});

flow("wizard on a profile that is not the platform's default: \"Use default\" keeps that profile, every step passes and the name lands in it", async (ctx, p) => {
  // The harness's profile folder is not the platform's default; the run serves it all the way through.
  await p.serve();
  const page = await openPage(ctx, p);
  await passTermsAndConsent(page);
  await page.waitForSelector(".wizard-step[data-step=welcome]");
  await page.click("button:has-text(\"Get started\")");
  await page.fill(".wizard-step__name", "Grace");
  assert.equal(await page.textContent(".wizard-step__choice:has(input[type=radio]:checked) code"), p.dir);
  await page.click("button:has-text(\"Continue\")");
  await page.waitForSelector(".wizard-step[data-step=vault]");
  assert.equal(await page.locator(".gate__error").count(), 0);
  assert.equal(settingsOf(p.dir).user_display_name, "Grace");
  assert.equal(p.command("bootstrap_status").profile_dir, p.dir);
  await machineVaultToMicrophone(page);
  await page.click("button:has-text(\"Continue\")");
  await page.waitForSelector(".wizard-step[data-step=model]");
  await page.click("button:has-text(\"Start using Tamsu\")");
  await page.waitForSelector(".app .rail");
  assert.ok(existsSync(join(p.dir, "keys.vault.json")));
  assert.equal(settingsOf(p.dir).user_display_name, "Grace");
  // Nothing was moved or written at the platform's default folder.
  assert.equal(existsSync(join(p.root, "data", "tamsu", "settings.json")), false);
  assert.equal(p.server.exitCode, null);
});

flow("ui serve --profile on a folder that does not exist yet makes it and starts a new profile there; one whose parent is missing says what to make", async (ctx, p) => {
  p.dir = join(p.root, "profiles", "new");
  mkdirSync(join(p.root, "profiles"));
  await p.serve();
  assert.equal(statSync(p.dir).mode & 0o777, 0o700);
  const page = await openPage(ctx, p);
  await passTermsAndConsent(page);
  await page.waitForSelector(".wizard-step[data-step=welcome]");
  await p.endServer();

  const deeper = join(p.root, "missing", "new");
  const run = spawnSync(p.dev, ["ui", "serve", "--profile", deeper], { env: p.env, encoding: "utf8", timeout: 60_000 });
  assert.equal(run.status, 1, run.stderr);
  assert.equal(run.stderr.trim(),
    `profile folder not found: ${deeper}, and the folder it would go in (${join(p.root, "missing")}) does not exist either: make that first (mkdir -p ${join(p.root, "missing")}) or name a new folder inside an existing one`);
  assert.equal(existsSync(join(p.root, "missing")), false);
});

flow("wizard's microphone step in chromium asks for the microphone: refused, the dash says why and how to allow it; allowed, the level moves", async (_ctx, p) => {
  useDefaultFolder(p);
  const pulse = await PrivatePulse.start();
  let browser = null;
  try {
    const mic = pulse.virtualMic("wizard_mic", "Wizard-Mic");
    void pulse.play(mic.feed, pulse.toneWav("wizard_mic", 120, 440, 0.5, "tremolo", "1", "100"));
    await p.serve(["--server", pulse.server]);
    // A browser on the same sound server, whose user says no when the page first asks.
    browser = await launchBrowserOn(pulse, ["--deny-permission-prompts"]);
    const ctx = await browser.newContext();
    const page = await openPage(ctx, p);
    const permission = () => page.evaluate(async () => (await navigator.permissions.query({ name: "microphone" })).state);
    assert.equal(await permission(), "prompt");
    await passTermsAndConsent(page);
    await page.click("button:has-text(\"Get started\")");
    await page.click("button:has-text(\"Continue\")");
    await machineVaultToMicrophone(page);
    await page.waitForSelector(".wizard-step[data-step=microphone] select[aria-label=Microphone]");
    const hint = ".wizard-step__meter .mic-level-unavailable__hint";
    await page.waitForSelector(hint);
    assert.match(
      await page.textContent(hint),
      /^No level: this browser did not let the page use the microphone\. To see the level, allow the microphone for this page in the browser's site settings .*recordings do not need it/,
    );
    // Reaching the step asked: the browser now holds the user's answer.
    assert.equal(await permission(), "denied");

    // The user allows it in the site settings: the level follows the microphone without a reload.
    await ctx.grantPermissions(["microphone"], { origin: p.origin });
    await page.waitForSelector(".wizard-step__meter [data-testid=mic-level-fill]");
    await levelBarMoves(page);
    assert.equal(await page.locator(hint).count(), 0);
  } finally {
    await browser?.close();
    await pulse.stop();
  }
});

flow("vault settings: change refuses 21 characters and an unchanged passphrase, then drop, add and lock", async (ctx, p) => {
  readyProfile(p, PASS);
  await p.serve();
  const page = await openPage(ctx, p);
  await unlock(page, PASS);
  await page.click(".nav-item:has-text(\"Settings\")");
  await page.click('.settings-tab:text-is("Profile")');
  await page.waitForSelector(".vault-settings[data-kind=passphrase]");
  const ipc = [];
  page.on("request", (r) => r.url().includes("/ipc/change_vault_passphrase") && ipc.push(r.url()));
  const form = async (current, next, confirm) => {
    await page.fill("input[placeholder='Current passphrase']", current);
    await page.fill("input[placeholder='New passphrase']", next);
    await page.fill("input[placeholder='Confirm new passphrase']", confirm);
    await page.click("button:has-text(\"Save new passphrase\")");
  };
  await page.click("button:has-text(\"Change passphrase…\")");
  await form(PASS, "q".repeat(21), "q".repeat(21));
  assert.equal(await page.textContent(".vault-settings__error"), "New passphrase must be at least 22 characters.");
  await form(PASS, PASS, PASS);
  assert.equal(await page.textContent(".vault-settings__error"), "New passphrase must differ from the current one.");
  assert.equal(ipc.length, 0);
  const NEW = "amber-lantern-93-Wombat-circuit";
  await form(PASS, NEW, NEW);
  await page.waitForSelector(".vault-settings__ok:has-text(\"✓ Passphrase changed.\")", { timeout: 30000 });

  await page.click("button:has-text(\"Drop passphrase (trust this machine)…\")");
  await page.click(".modal button:has-text(\"Drop passphrase\")");
  await page.waitForSelector(".vault-settings[data-kind=machine]", { timeout: 30000 });
  assert.equal(p.command("vault_kind"), "machine");

  await page.click("button:has-text(\"Add a passphrase…\")");
  await page.fill("input[placeholder='New passphrase']", PASS);
  await page.fill("input[placeholder='Confirm passphrase']", PASS);
  await page.click("button:has-text(\"Add passphrase\")");
  await page.waitForSelector(".vault-settings[data-kind=passphrase]", { timeout: 30000 });

  await page.click("button:has-text(\"Lock vault now\")");
  await unlock(page, PASS);
  await page.waitForSelector(".app .rail");
});

// Helpers of the start-up gate flows: restarting the bridge on a profile, answering the folder dialog,
// walking the first two gates in the page and watching the wizard's level bar.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { until } from "./harness.mjs";

/** Starts the bridge again, as the program starts again, on `dir` (default: the same profile). */
export async function restartOn(p, dir = p.dir, args = []) {
  await p.endServer();
  p.dir = dir;
  await p.serve(args);
}

/** Makes the profile the platform's default folder (what a fresh program start would use). */
export function useDefaultFolder(p) {
  p.dir = join(p.root, "data", "tamsu");
  mkdirSync(p.dir, { recursive: true });
}

/** The native folder dialog's next answer. */
export async function answerDialog(p, value) {
  const r = await fetch(`${p.origin}/shell/dialog`, {
    method: "POST",
    headers: { Authorization: `Bearer ${p.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(value),
  });
  if (!r.ok) throw new Error(`dialog answer refused: ${r.status}`);
}

/** Agrees to the terms and acknowledges the four consent items. */
export async function passTermsAndConsent(page) {
  await page.waitForSelector(".gate--eula");
  await page.check(".terms__agree input");
  await page.click("button:has-text(\"I agree — continue\")");
  await page.waitForSelector(".gate--consent");
  for (const box of await page.$$(".consent__card input")) await box.check();
  await page.click("button:has-text(\"I acknowledge — continue\")");
}

/** From the vault step: a vault of this machine, no AI provider, on to the microphone step. */
export async function machineVaultToMicrophone(page) {
  await page.click(".vault-card[data-kind=machine]");
  await page.waitForSelector(".wizard-step[data-step=ai-provider]", { timeout: 30000 });
  await page.click("button:has-text(\"Skip — I’ll use copy-paste\")");
  await page.waitForSelector(".wizard-step[data-step=microphone]");
}

/** Types a new passphrase twice into the passphrase form and submits it. */
export async function createPassphraseVault(page, pass) {
  await page.click(".vault-card[data-kind=passphrase]");
  const fields = await page.$$("input.pass-input__field");
  await fields[0].fill(pass);
  await fields[1].fill(pass);
  await page.click("button:has-text(\"Create vault\")");
}

export async function unlock(page, pass) {
  await page.waitForSelector(".gate--unlock");
  await page.fill("#unlock-pass", pass);
  await page.click("button:has-text(\"Unlock\")");
}

/** Waits until the wizard's level bar moves: several different non-zero widths (a swelling tone). */
export async function levelBarMoves(page) {
  const widths = new Set();
  await until(async () => {
    const w = await page.$eval("[data-testid=mic-level-fill]", (e) => parseFloat(e.style.width) || 0);
    if (w > 0) widths.add(Math.round(w));
    return widths.size >= 3;
  }, "the level bar moving", 15000);
}

// The start-up gates and first screens walked with the steps of ui.mjs, so that chromium and the real
// window show the same states: the terms (each document, and agreed), the consent checklist, each set-up step with each strength
// of the passphrase form, the provider card listing a server's models, a live and a paused recording,
// Providers with the speech model active (a screenful at a time), and the unlock screen with a wrong passphrase's error and the reset dialog. `audit(name)` checks and
// keeps each state.
import { until } from "./harness.mjs";
import { providerModelStep, providersParts } from "./a11yStates.mjs";

export const PASS = "violet-harbour-57-Quokka-tangent";

// A passphrase of each strength score the estimator gives, weakest first.
const PASSPHRASES = [[0, "abc"], [1, "kitten42"], [2, "kitten42Xq"], [3, "kitten42Xq9z"], [4, PASS]];

/** From the terms on a fresh profile (its default folder, a speech model installed, a sound server
 * with "Desk mic", a model server at `providerUrl`): every gate and set-up step, a vault of this
 * machine, then a recording started, paused and Settings → Providers. */
export async function firstRunStates(ui, audit, providerUrl) {
  await ui.waitFor(".gate--eula .terms__doc :first-child");
  await audit("terms");
  await ui.click(".doc-tab", "Privacy Policy");
  await ui.waitFor(".doc-tab.is-on", "Privacy Policy");
  await ui.check(".terms__agree input");
  await audit("terms-privacy-agreed");
  await ui.click("button", "I agree — continue");
  await ui.waitFor(".gate--consent .consent__card input");
  await audit("consent");
  for (const key of await ui.eval("return [...document.querySelectorAll('.consent__card')].map((e) => e.dataset.key);")) await ui.check(`.consent__card[data-key="${key}"]`);
  await ui.click("button", "I acknowledge — continue");
  await ui.waitFor(".wizard-step[data-step=welcome]");
  await audit("wizard-welcome");
  await ui.click("button", "Get started");
  await ui.waitFor(".wizard-step[data-step=intro]");
  await audit("wizard-about-you");
  await ui.click(".wizard-step[data-step=intro] .btn--primary", "Continue");
  await ui.waitFor(".wizard-step[data-step=vault] .vault-card");
  await audit("wizard-vault");
  await ui.click(".vault-card[data-kind=passphrase]");
  await ui.waitFor(".pass-input");
  await audit("wizard-passphrase");
  await passphraseStrengths(ui, audit);
  await ui.click("button", "← Back");
  await ui.click(".vault-card[data-kind=machine]");
  await ui.waitFor(".wizard-step[data-step=ai-provider]");
  await audit("wizard-ai-provider");
  const step = ".wizard-step[data-step=ai-provider]";
  await ui.click(`${step} .wizard-step__providers button[data-provider=ollama]`);
  await providerModelStep(ui, step, providerUrl);
  await audit("wizard-ai-provider-models");
  await ui.click(`${step} .provider-card button`, "Cancel");
  await ui.waitFor(`${step} .provider-card--closed`);
  await ui.click("button", "Skip — I’ll use copy-paste");
  await micListed(ui, ".wizard-step[data-step=microphone] select");
  await audit("wizard-microphone");
  await ui.click(".wizard-step[data-step=microphone] button", "Continue");
  await ui.waitFor(".wizard-step[data-step=model] .model-row--active");
  await audit("wizard-models");
  await ui.click("button", "Start using Tamsu");

  await ui.waitFor(".app .rail");
  await ui.click(".nav-item--record");
  await micListed(ui, ".rec-start__mic");
  await ui.select(".rec-start__mic", "Desk mic");
  await audit("record-form");
  await ui.click("button", "Start recording");
  await ui.waitFor(".notebook .notebook__rec");
  await audit("recording-live");
  await ui.click("button", "Pause recording");
  await ui.waitFor("button", "Resume");
  await audit("recording-paused");

  await ui.click(".rail button.nav-item", "Settings");
  await ui.click(".settings-tab", "Providers");
  await ui.waitFor(".settings[data-section=Providers] .model-row--active");
  await providersParts(ui, audit, "settings-providers-model-active");
}

// A closed select's options have no boxes in WebKitGTK: the wait is for the list's entry.
const micListed = (ui, sel) =>
  until(() => ui.eval("return [...(document.querySelector(a.sel)?.options ?? [])].some((o) => o.textContent === 'Desk mic');", { sel }), `Desk mic in ${sel}`, 90_000);

/** From the open passphrase form: each strength the meter tells, in its colour, with the mismatch
 * warning under the second field. */
export async function passphraseStrengths(ui, audit) {
  await ui.fill(".pass-input > label:nth-of-type(2) input", "kitten");
  for (const [score, pass] of PASSPHRASES) {
    await ui.fill(".pass-input__field", pass);
    await ui.waitFor(`.pass-input__rating[data-score="${score}"]`);
    await audit(`wizard-passphrase-${score}`);
  }
}

/** The unlock screen of a locked passphrase vault, a wrong passphrase's error and the reset dialog
 * with its confirmation typed, which is then cancelled. */
export async function unlockStates(ui, audit) {
  await ui.waitFor(".gate--unlock #unlock-pass");
  await audit("unlock");
  await ui.fill("#unlock-pass", "not-the-passphrase");
  await ui.click(".unlock__actions .btn--primary", "Unlock");
  await ui.waitFor(".gate--unlock .gate__error");
  await audit("unlock-wrong-passphrase");
  await ui.click(".unlock__forgot");
  await ui.fill(".vault-reset input", "RESET");
  await ui.waitFor(".vault-reset .btn--danger-confirm");
  await audit("unlock-reset-dialog");
  await ui.click(".vault-reset .btn", "Cancel");
  await ui.gone(".vault-reset");
}

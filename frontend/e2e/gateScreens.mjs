// States of the start-up gates walked with the steps of ui.mjs, so that chromium and the real window
// show the same ones: each strength of the set-up's passphrase form, and the unlock screen with a wrong
// passphrase's error and the reset dialog. `audit(name)` checks and keeps each state.
export const PASS = "violet-harbour-57-Quokka-tangent";

// A passphrase of each strength score the estimator gives, weakest first.
const PASSPHRASES = [[0, "abc"], [1, "kitten42"], [2, "kitten42Xq"], [3, "kitten42Xq9z"], [4, PASS]];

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

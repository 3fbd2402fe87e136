// A first meeting from a fresh profile: terms, consent and the set-up wizard, then a meeting recorded
// from the page on a private sound server with the mini window beside it, finished and finalized.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { until, WEBKIT_UA } from "../harness.mjs";
import { CARD, card } from "../finalizeCard.mjs";
import { createPassphraseVault, levelBarMoves, passTermsAndConsent, useDefaultFolder } from "../gatesLib.mjs";
import { flow, openPage } from "../lib.mjs";
import { enterRecordView, installModels, real, recordMeeting, soundSetup } from "../recordingLib.mjs";

const PASS = "violet-harbour-57-Quokka-tangent";

/** Keeps, in the page, every state the finalize card passes through (it polls once a second and the
 * done card goes away by itself), as "title | body" with consecutive repeats dropped. */
const watchCard = (page) =>
  page.evaluate((sel) => {
    const seen = (window.__cardStates = []);
    const note = () => {
      const e = document.querySelector(sel);
      if (!e) return;
      const s = `${e.querySelector(".bgfin-toast__title")?.textContent} | ${e.querySelector(".bgfin-toast__body")?.textContent ?? ""}`;
      if (seen[seen.length - 1] !== s) seen.push(s);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    note();
  }, CARD);

flow("first meeting: terms, consent, wizard, then a recording with the mini window, finished and transcribed", async (ctx, p) => {
  useDefaultFolder(p);
  const sound = await soundSetup(p);
  installModels(p);
  // A swelling tone on the mic while the wizard meters it.
  void sound.pulse.play(sound.mic.feed, sound.pulse.toneWav("swell", 120, 440, 0.5, "tremolo", "1", "100"));
  await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
  // The main page as WebKitGTK: its level meter asks the back end to measure the source.
  const webkitLike = await ctx.browser().newContext({ userAgent: WEBKIT_UA });
  try {
    const main = await openPage(webkitLike, p);
    await passTermsAndConsent(main);

    await main.waitForSelector(".wizard-step[data-step=welcome]");
    await main.click("button:has-text(\"Get started\")");
    await main.fill(".wizard-step__name", "Ada Lovelace");
    assert.equal(await main.isChecked("input[type=radio] >> nth=0"), true, "the default folder is chosen");
    await main.uncheck("text=Check for new versions automatically");
    await main.click("button:has-text(\"Continue\")");
    await main.waitForSelector(".wizard-step[data-step=vault]");
    await createPassphraseVault(main, PASS);
    await main.waitForSelector(".wizard-step[data-step=ai-provider]", { timeout: 30000 });
    await main.click("button:has-text(\"Skip — I’ll use copy-paste\")");
    await main.waitForSelector(".wizard-step[data-step=microphone] .wizard-step__mic");
    assert.deepEqual(await main.$$eval(".wizard-step__mic option", (o) => o.map((e) => e.textContent)), ["Desk mic"]);
    await levelBarMoves(main);
    await main.click("button:has-text(\"Continue\")");
    // The installed speech model is listed as the active one.
    const active = await main.waitForSelector(".wizard-step[data-step=model] .model-row--active");
    assert.match(await active.textContent(), /● Active/);
    assert.equal(await active.getAttribute("data-model"), real ? "ggml-base.en.bin" : "parakeet-tdt-0.6b-v2-int8");
    await main.click("button:has-text(\"Start using Tamsu\")");
    await main.waitForSelector(".app .rail");
    const settings = JSON.parse(readFileSync(join(p.dir, "settings.json"), "utf8"));
    assert.equal(settings.user_display_name, "Ada Lovelace");
    assert.equal(settings.auto_update_check, false);
    sound.pulse.stopPlayers();

    await enterRecordView(main);
    await watchCard(main);
    await recordMeeting(ctx, p, sound, main);

    // The card follows the cascade; a stop for speaker labels is put off with "Later".
    const states = await until(
      async () => {
        const c = await card(main);
        if (c?.actions.includes("Later")) await main.click(`${CARD} .bgfin-action:has-text("Later")`);
        const seen = await main.evaluate(() => window.__cardStates);
        return seen.some((s) => / transcribed ✓ \| Transcribed · no AI summary$/.test(s)) && seen;
      },
      "the finalize card to reach transcribed",
      240_000,
    );
    // The card's poll reads the status once a second, and a short meeting may finish between two
    // reads: the stages it did show are steps of the cascade in order, and nothing went wrong.
    // Once done, the card can change again (its title): every state from the first done one on is done.
    const after = states.slice(states.findLastIndex((x) => /^Paused \| /.test(x)) + 1);
    const done = after.findIndex((x) => / transcribed ✓ \| /.test(x));
    assert.ok(done >= 0 && after.slice(done).every((x) => / transcribed ✓ \| /.test(x)), JSON.stringify(states));
    const steps = after.slice(0, done).map((x) => {
      const m = /^Finishing .* \| .* · step (\d) of 9$/.exec(x) ?? /^.* is ready \| \d+ new voices? to label$/.exec(x);
      assert.ok(m, `a card state of the cascade: ${x}`);
      return Number(m[1] ?? 5);
    });
    assert.deepEqual(steps, [...steps].sort((a, b) => a - b), JSON.stringify(states));
  } finally {
    await webkitLike.close();
  }
});

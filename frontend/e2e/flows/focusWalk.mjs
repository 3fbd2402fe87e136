// Where the keyboard focus lands after each action that replaces or removes the control that held it:
// the gates and the wizard's steps, the provider card, a model download, a new tag, the transcript's
// lines, the cut dialogs and a cut, the label dialog's Save and a deleted meeting. Each action is done
// by keyboard; each landing is logged ("focus after …: …") and must be the next thing a user acts on,
// never the page's body or its main area.
import assert from "node:assert/strict";
import { join } from "node:path";
import { useDefaultFolder } from "../gatesLib.mjs";
import { PASS } from "../gateScreens.mjs";
import { readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { generatedWhisper, startModelServer } from "../modelServer.mjs";
import { providerServerFor } from "../providerServer.mjs";
import { soundSetup } from "../recordingLib.mjs";
import { SCREEN } from "../screens.mjs";
import { longMeeting } from "../sessions.mjs";
import { diarize, finalizedSession, useVoiceprintModel } from "../speakersLib.mjs";

const TINY = "ggml-tiny.en.bin";

/** The focused element as a log line shows it, and whether it draws a ring. */
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    const cs = e ? getComputedStyle(e) : null;
    return {
      what: e === null ? "nothing" : e === document.body ? "the page's body" : e.id === "main-content" ? "the main area" : `${e.tagName.toLowerCase()}${e.className ? "." + String(e.className).trim().split(/\s+/).join(".") : ""}`,
      text: e && e !== document.body ? (e.getAttribute("aria-label") ?? e.getAttribute("placeholder") ?? e.labels?.[0]?.textContent ?? e.textContent ?? "").trim().slice(0, 60) : "",
      ring: !!cs && ((cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== "none"),
    };
  });

/** A walk that records, after each action, where the focus landed; `expect` is a selector the focused
 * element must match once the page has settled. A landing that never comes is recorded, so that one
 * wrong landing does not hide the next; the walk fails at its end with every wrong one. */
function walk(page) {
  const wrong = [];
  return {
    wrong,
    async landed(action, expect) {
      const ok = await page
        .waitForFunction((sel) => document.activeElement?.matches(sel) === true, expect, { timeout: 90_000 })
        .then(() => true, () => false);
      const f = await focused(page);
      console.log(`focus after ${action}: ${f.what}${f.text ? ` "${f.text}"` : ""}`);
      if (!ok) wrong.push(`${action}: ${f.what} "${f.text}", not ${expect}`);
    },
    /** Enter on the control at `at`; once `drawn` is on the page, where the focus landed. */
    async enter(at, drawn, action, expect) {
      await page.focus(at);
      await page.keyboard.press("Enter");
      await page.waitForSelector(drawn);
      await this.landed(action, expect);
    },
    /** Records a keyboard rule that does not hold, and goes on. */
    holds(rule, ok, seen) {
      console.log(`${rule}: ${seen}`);
      if (!ok) wrong.push(`${rule}: ${seen}`);
    },
  };
}

/** Tab (or Shift+Tab) until the focused element matches `sel`; answers the number of presses. */
async function tabTo(page, sel, key = "Tab") {
  for (let i = 1; i <= 40; i++) {
    await page.keyboard.press(key);
    if (await page.evaluate((s) => document.activeElement?.matches(s) === true, sel)) return i;
  }
  throw new Error(`${key} never reached ${sel}`);
}

flow("focus walk: the gates, every wizard step, the provider card's steps and a model download each leave the focus on the next control", async (ctx, p) => {
  useDefaultFolder(p);
  const sound = await soundSetup(p);
  const server = await providerServerFor(p, ["llama3.1", "qwen2"]);
  const host = await startModelServer();
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await stop();
    await host.close();
  };
  host.serve(TINY, generatedWhisper(p, join(p.root, "tiny.bin")), "ok");
  p.env.TAMSU_MODEL_HUB_URL = host.hubUrl;
  p.env.TAMSU_WHISPER_MODEL_DIR = "";
  p.env.TAMSU_PARAKEET_MODEL_DIR = "";
  await p.serve(["--server", sound.pulse.server, "--digests", host.writeDigests(join(p.root, "digests.json"))]);
  const page = await openPage(ctx, p, "main", SCREEN);
  const w = walk(page);
  const key = (k) => page.keyboard.press(k);

  await page.waitForSelector(".gate--eula .terms__agree input");
  await page.focus(".terms__agree input");
  await key("Space");
  await tabTo(page, ".gate__go");
  await key("Enter");
  await page.waitForSelector(".gate--consent");
  await w.landed("I agree", ".consent__card[data-key=laws] input");

  for (const box of await page.$$eval(".consent__card", (els) => els.map((e) => e.dataset.key))) {
    await page.focus(`.consent__card[data-key="${box}"] input`);
    await key("Space");
  }
  await tabTo(page, ".gate__go");
  await key("Enter");
  await page.waitForSelector(".wizard-step[data-step=welcome]");
  await w.landed("I acknowledge", ".wizard-step[data-step=welcome] section .btn--primary");

  await w.enter(".wizard-step[data-step=welcome] section .btn--primary", ".wizard-step[data-step=intro]", "Get started", ".wizard-step__name");
  await w.enter(".wizard-step[data-step=intro] section .btn--primary", ".wizard-step[data-step=vault] .vault-card", "Continue (about you)", ".vault-card[data-kind=passphrase]");

  await page.focus(".vault-card[data-kind=passphrase]");
  await key("Enter");
  await page.waitForSelector(".pass-input__field:focus");
  await page.keyboard.type(PASS);
  await tabTo(page, ".pass-input > label:nth-of-type(2) input");
  await page.keyboard.type(PASS);
  await page.waitForSelector(".pass-input button.btn--primary:not([disabled])");
  await tabTo(page, ".pass-input button.btn--primary");
  await key("Enter");
  await page.waitForSelector(".wizard-step[data-step=ai-provider] .wizard-step__providers");
  await w.landed("Create vault", ".wizard-step[data-step=ai-provider] section .btn-link");

  const step = ".wizard-step[data-step=ai-provider]";
  // The button chosen stays, or, disabled while the choice was saved, hands the focus to the card.
  const ollama = `${step} .wizard-step__providers button[data-provider=ollama]`;
  await w.enter(ollama, `${step} .provider-card--closed`, "choosing Ollama", `${ollama}, ${step} .provider-card--closed button`);
  await page.focus(`${step} .provider-card--closed button`);
  await key("Enter");
  await w.landed("the provider card's Configure", `${step} .provider-card__base`);
  await page.keyboard.type(`${server.url}/v1`);
  await tabTo(page, `${step} .provider-card .btn--primary`);
  await key("Enter");
  await w.landed("Test connection & list models", `${step} .provider-card__model`);
  await tabTo(page, `${step} .provider-card .btn--primary`);
  await key("Enter");
  await w.landed("the provider card's Save", `${step} .provider-card--closed button`);

  await w.enter(`${step} .wizard-step__choice .btn--primary`, ".wizard-step[data-step=microphone] .wizard-step__mic", "Continue (AI provider)", ".wizard-step[data-step=microphone] section :is(select, button)");
  const row = `.wizard-step[data-step=model] .model-row[data-model="${TINY}"]`;
  await w.enter(".wizard-step[data-step=microphone] section .btn--primary", `${row} button:has-text("Download")`, "Continue (microphone)", ".wizard-step[data-step=model] section button");

  await page.focus(`${row} button:has-text("Download")`);
  await key("Enter");
  await until(() => p.command("list_asr_models").find((m) => m.id === TINY)?.installed, "the download to finish");
  await page.waitForSelector(`${row} button:not(:has-text("Cancel"))`);
  // The row's own buttons left are Delete (the model is the one in use): the next control that is no
  // destructive one takes the focus.
  await w.landed("a model download", ".wizard-step[data-step=model] section button:not(.btn--danger)");

  assert.deepEqual(w.wrong, []);
});

flow("focus walk: the transcript is one Tab stop; a new tag, the cut dialogs, a cut, the label dialog's Save and a delete each leave the focus on the next control", async (ctx, p) => {
  readyProfile(p);
  useVoiceprintModel(p);
  finalizedSession(p, "m1", { seconds: 20 });
  diarize(p, "m1", "both");
  const long = longMeeting(p);
  await p.serve();
  const page = await openPage(ctx, p, "main", SCREEN);
  const w = walk(page);
  const key = (k) => page.keyboard.press(k);
  const view = (id) => `.session-view[data-session="${id}"]`;
  const openTab = async (id, tab) => {
    await page.focus(`${view(id)} .detail-tabs [role=tab][aria-selected=true]`);
    for (let i = 0; i < 6 && (await page.evaluate(() => document.activeElement.textContent)) !== tab; i++) await key("ArrowRight");
    await page.waitForSelector(`${view(id)} .session-tab[data-tab=${tab.toLowerCase()}]`);
  };

  // The long meeting: its sixty lines are one Tab stop, the arrows go between them.
  await page.waitForSelector(view(long));
  await openTab(long, "Transcript");
  await page.waitForSelector(`${view(long)} .transcript-list .turn`);
  const line = `${view(long)} .transcript-list .turn`;
  const lineStops = await page.locator(`${line}[tabindex="0"]`).count();
  w.holds("Tab stops among the drawn lines", lineStops === 1, String(lineStops));
  await tabTo(page, line);
  await w.landed("Tab into the transcript", `[data-index="0"] > .turn`);
  for (const [k, at] of [["ArrowDown", 1], ["ArrowDown", 2], ["ArrowUp", 1], ["End", 59], ["Home", 0]]) {
    await key(k);
    await w.landed(k, `[data-index="${at}"] > .turn`);
  }
  await key("ArrowDown");
  await key("Tab");
  const after = await focused(page);
  w.holds("one Tab leaves the transcript", !(await page.evaluate(() => !!document.activeElement.closest(".transcript-list"))), `${after.what} "${after.text}"`);
  await key("Shift+Tab");
  await w.landed("Shift+Tab back into the transcript", `[data-index="1"] > .turn`);

  // A new tag by keyboard: the form's "Create & add" is a few stops away, past one stop of swatches.
  await page.focus(`${view(long)} .session-tags .tag-combobox__input`);
  await page.keyboard.type("Roadmap");
  await page.waitForSelector(`${view(long)} .tag-combobox__create`);
  await key("ArrowDown");
  await key("Enter");
  await page.waitForSelector(`${view(long)} .tag-combobox__create-form`);
  const stops = await tabTo(page, `${view(long)} .tag-combobox__create-form .btn--primary`);
  w.holds('"Create & add" a few Tab stops from the tag field', stops <= 4, `${stops} stops`);
  await key("Enter");
  await page.waitForSelector(`${view(long)} .session-tags .tag-chip[data-tag="Roadmap"]`);
  await w.landed("Create & add", `${view(long)} .session-tags .tag-combobox__input`);

  // The recorded meeting: its speaker named in the label dialog.
  await page.focus(`.session-row[data-session="m1"]`);
  await key("Enter");
  await page.waitForSelector(view("m1"));
  await openTab("m1", "Participants");
  const review = `${view("m1")} .participant-section[data-section=review] .participant-row`;
  await page.waitForSelector(review);
  const cluster = await page.$eval(review, (r) => r.dataset.cluster);
  await page.focus(`${review}[data-cluster="${cluster}"] .participant-row__main`);
  await key("Enter");
  await page.waitForSelector(".label-dialog input[placeholder='e.g. Sam Perkins']:focus");
  await page.keyboard.type("Grace");
  await tabTo(page, ".label-dialog .btn--primary");
  await key("Enter");
  await page.waitForSelector(".label-dialog", { state: "detached" });
  await page.waitForSelector(`${view("m1")} .participant-row[data-cluster="${cluster}"] .participant-row__name:text-is("Grace")`);
  await w.landed("the label dialog's Save", `${view("m1")} .participant-row[data-cluster="${cluster}"] .participant-row__main`);

  // The cut dialogs open on Cancel; Escape gives the focus back to the line; a trim leaves it on the line before.
  await openTab("m1", "Transcript");
  const lines = `${view("m1")} .transcript-list .turn`;
  await page.waitForSelector(lines);
  const count = await page.locator(lines).count();
  assert.ok(count >= 2, `${count} lines`);
  const last = `${view("m1")} [data-index="${count - 1}"] > .turn`;
  for (const [item, title] of [["Split into new meeting", "Split into a new meeting at"], ["Delete from here", "Delete everything from"]]) {
    await page.focus(last);
    await key("Shift+F10");
    await page.waitForSelector(".ctx-menu .ctx-menu__item:focus");
    while ((await page.evaluate(() => document.activeElement.textContent)) !== item) await key("ArrowDown");
    await key("Enter");
    await page.waitForSelector(`.modal:has-text("${title}")`);
    await w.landed(`opening "${item}"`, ".modal .modal__actions .btn:not(.btn--primary)");
    if (item === "Split into new meeting") {
      await key("Escape");
      await page.waitForSelector(".modal", { state: "detached" });
      await w.landed("Escape in the split dialog", last);
    }
  }
  await tabTo(page, ".modal .btn--primary");
  await key("Enter");
  await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel).length === n, [lines, count - 1]);
  await w.landed("a trim (Delete from here)", `${view("m1")} [data-index="${count - 2}"] > .turn`);

  // The meeting deleted with the typed word and Enter: the focus goes to the list's open row.
  await page.focus(`${view("m1")} .action-menu__btn`);
  await key("Enter");
  for (let i = 0; i < 16 && !(await page.evaluate(() => document.activeElement.textContent)).startsWith("🗑 Delete recording"); i++) await key("ArrowDown");
  await key("Enter");
  await page.waitForSelector(".modal:has-text('Delete this recording?') input:focus");
  await page.keyboard.type("DELETE");
  await key("Enter");
  await page.waitForSelector(`.session-row[data-session="m1"]`, { state: "detached" });
  await w.landed("Enter in Type DELETE", `.session-row[data-session="${long}"]`);

  assert.deepEqual(w.wrong, []);
});

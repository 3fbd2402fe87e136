// What covers what, what wraps and what scrolls, in chromium against `ui serve`: the meeting pane's one
// scroller, notices that leave the page uncovered and keep out of Settings, the gold banner's button,
// the model rows, the start form's tag list, and the very-low mic notice against the live level.
import assert from "node:assert/strict";
import { emitFrom, readyProfile, until } from "../harness.mjs";
import { flow, noticeTitles, openPage } from "../lib.mjs";
import { keepScreen, SCREEN } from "../screens.mjs";
import { longMeeting, meetingPaneScrollers } from "../sessions.mjs";

async function openOn(ctx, p, prepare = () => {}) {
  readyProfile(p);
  const made = prepare();
  await p.serve();
  const page = await openPage(ctx, p, "main", SCREEN);
  await page.waitForSelector(".app .rail");
  return { page, made };
}

flow("layout: the meeting pane scrolls in one place on the transcript tab, the bubbles clear of its scrollbar", async (ctx, p) => {
  const { page, made: id } = await openOn(ctx, p, () => longMeeting(p));
  await page.waitForSelector(`.session-view[data-session="${id}"]`);
  await page.click('.detail-tabs [role=tab]:has-text("Transcript")');
  await page.waitForSelector(".transcript-list .turn");
  const pane = await page.evaluate(meetingPaneScrollers);
  assert.deepEqual(pane.scrollers, ["transcript-tab transcript-list"], "one scroller in the meeting pane");
  assert.ok(pane.gap >= 8, `the bubbles keep ${pane.gap} px from the list's scrollbar edge`);
  await keepScreen(page, "meeting-transcript-pane");
});

flow("layout: notices leave the page's content uncovered and keep out of Settings unless they need the user", async (ctx, p) => {
  const { page, made: id } = await openOn(ctx, p, () => longMeeting(p));
  await page.waitForSelector(`.session-view[data-session="${id}"]`);
  // The room is measured as soon as the second notice is in the page (a mutation's callback runs
  // before the next frame): the page must have made room in the same change, not a frame later.
  const whenShown = (count) =>
    page.evaluate(
      (count) =>
        new Promise((resolve) => {
          const measure = () => {
            const main = document.querySelector(".main");
            const content = main.getBoundingClientRect().bottom - parseFloat(getComputedStyle(main).paddingBottom);
            return { content, stack: document.querySelector(".bgfin-stack").getBoundingClientRect().top };
          };
          const check = () => document.querySelectorAll(".bgfin-toast").length === count && (watch.disconnect(), resolve(measure()), true);
          const watch = new MutationObserver(check);
          watch.observe(document.body, { childList: true, subtree: true });
          check();
        }),
      count,
    );
  const second = whenShown(2);
  await emitFrom(page, "audio-warning", { kind: "mic-held-by-call" });
  await emitFrom(page, "audio-warning", { kind: "system-audio-lost" });
  await until(async () => (await noticeTitles(page)).length === 2, "two notices");
  const library = await second;
  assert.ok(library.content <= library.stack, `the page's content ends at ${library.content}, above the notices at ${library.stack}`);
  await keepScreen(page, "notices-over-library");

  const one = whenShown(1);
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.waitForSelector(".settings__body");
  await until(async () => (await noticeTitles(page)).length === 1, "only the warning in Settings");
  assert.deepEqual(await noticeTitles(page), ["System audio capture stopped"]);
  const settings = await one;
  assert.ok(settings.content <= settings.stack, "Settings' content ends above the warning");
  await keepScreen(page, "notices-in-settings");
  await page.click(".rail .nav-item[data-key=library]");
  await until(async () => (await noticeTitles(page)).length === 2, "both notices back in the library");
});

flow("layout: the gold banner's Open Settings keeps a button's shape; Not installed reads on one line", async (ctx, p) => {
  p.env.TAMSU_WHISPER_MODEL_DIR = "";
  p.env.TAMSU_PARAKEET_MODEL_DIR = "";
  const { page } = await openOn(ctx, p);
  const button = '.banner--warning button:has-text("Open Settings")';
  await page.waitForSelector(button);
  for (const theme of ["light", "dark"]) {
    await emitFrom(page, "appearance:changed", theme);
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    const [own, banner] = await page.$eval(button, (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b.closest(".banner")).backgroundColor]);
    assert.notEqual(own, banner, `${theme}: the button is drawn on the banner, not lost in it`);
  }
  await keepScreen(page, "model-missing-banner");
  await page.click(button);
  await page.waitForSelector(".model-row__builtin");
  const wrapped = await page.$$eval(".model-row__builtin", (els) =>
    els.filter((e) => e.getClientRects().length > 1 || e.getBoundingClientRect().height > 1.5 * parseFloat(getComputedStyle(e).lineHeight)).map((e) => e.textContent),
  );
  assert.deepEqual(wrapped, [], "model row states on one line");
  await keepScreen(page, "providers-model-rows");
});

flow("layout: the start form's tag list pushes Start recording down rather than covering it", async (ctx, p) => {
  const { page } = await openOn(ctx, p, () => {
    for (const name of ["Client", "Project", "Hiring", "Board"]) p.command("create_tag", { req: { name, color_hex: "#3a7bd5" } });
  });
  await page.click(".nav-item--record");
  await page.click(".rec-start .tag-combobox__input");
  await page.waitForSelector(".rec-start .tag-combobox__menu [role=option]");
  const hit = await page.$eval(".rec-start__go", (b) => {
    b.scrollIntoView({ block: "center" });
    const r = b.getBoundingClientRect();
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b;
  });
  assert.equal(hit, true, "Start recording is not under the tag list");
  await keepScreen(page, "record-form-tag-list");
});

flow("notices: the very-low mic notice speaks of the level now: none while the mic was heard within its quiet window, and a heard level withdraws it", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await ctx.newPage();
  await page.clock.install();
  await page.goto(p.pageUrl("main"));
  await page.waitForSelector(".app .rail");
  const quiet = '.bgfin-toast[data-notice-id="audio-mic-very-quiet"]';
  await emitFrom(page, "recording:mic-level", { peak: 0.2 });
  await page.clock.runFor(5000);
  await emitFrom(page, "recording:mic-level", { peak: 0 });
  await emitFrom(page, "audio-warning", { kind: "mic-very-quiet" });
  // A later notice that does show: the very-low one had its turn before it.
  await emitFrom(page, "audio-warning", { kind: "mic-muted-externally" });
  await page.waitForSelector('.bgfin-toast[data-notice-id="audio-mic-muted"]');
  assert.equal(await page.locator(quiet).count(), 0, "no very-low notice 5 s after speech");
  await page.clock.runFor(5000);
  await emitFrom(page, "audio-warning", { kind: "mic-very-quiet" });
  await page.waitForSelector(quiet);
  await emitFrom(page, "recording:mic-level", { peak: 0.05 });
  await page.waitForSelector(quiet, { state: "detached" });
});

// Transcription models and tuning in the settings: downloads from a model host on 127.0.0.1, use and
// delete with their confirmations, and the tuning fields' clamps.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { readyProfile, setMachineSettings, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { generatedWhisper, startModelServer } from "../modelServer.mjs";

const TINY = "ggml-tiny.en.bin";
const BASE = "ggml-base.en.bin";

async function openModels(ctx, p) {
  const page = await openPage(ctx, p);
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.click('.settings-tab:text-is("Providers")');
  await page.waitForSelector(".asr-models .model-row");
  return page;
}

const rowText = (page, id) => page.textContent(`.model-row[data-model="${id}"]`);
const errorLine = (page) => page.$eval(".asr-models__error", (e) => e.textContent).catch(() => null);

flow("models: a download shows its progress; Cancel and a failing host end it with the failure text and Retry download; then it installs", async (ctx, p) => {
  readyProfile(p);
  const host = await startModelServer();
  try {
    host.serve(TINY, generatedWhisper(p, join(p.root, "tiny.bin")), "stall");
    p.env.TAMSU_MODEL_HUB_URL = host.hubUrl;
    p.env.TAMSU_WHISPER_MODEL_DIR = "";
    await p.serve(["--digests", host.writeDigests(join(p.root, "digests.json"))]);
    const page = await openModels(ctx, p);
    const row = `.model-row[data-model="${TINY}"]`;

    await page.click(`${row} button:has-text("Download")`);
    // The first MiB arrives at once: a percentage above 0 and a Cancel while the rest trickles.
    await page.waitForFunction((sel) => /^[1-9]\d*%$/.test(document.querySelector(`${sel} .model-row__progress`)?.textContent ?? ""), row);
    assert.equal(await page.isDisabled(`.model-row[data-model="${BASE}"] button:has-text("Download")`), true);
    await page.click(`${row} button:has-text("Cancel")`);
    await page.waitForSelector(`${row} button:has-text("Retry download")`);
    const cancelled = await errorLine(page);
    assert.match(cancelled, /^Download of Tiny \(English\) didn't finish \(.*download cancelled by user.*\)\. Check your internet connection and free disk space, then retry\.$/);
    assert.equal(await page.$(`${row} .model-row__progress`), null);

    host.mode(TINY, "missing");
    await page.click(`${row} button:has-text("Retry download")`);
    await until(async () => (await errorLine(page))?.includes("returned an error status"), "the failing host's text");
    const failed = `Download of Tiny (English) didn't finish (download model: GET ${host.hubUrl}/ggml-tiny.en.bin returned an error status: HTTP status 404 (TAMSU-E`;
    assert.ok((await errorLine(page)).startsWith(failed), await errorLine(page));
    assert.match(await errorLine(page), /\(TAMSU-E\d{3}\)\)\. /);
    await page.waitForSelector(`${row} button:has-text("Retry download")`);

    host.mode(TINY, "ok");
    await page.click(`${row} button:has-text("Retry download")`);
    await page.waitForSelector(`${row} button:has-text("Delete")`);
    assert.equal(await errorLine(page), null);
    assert.ok(p.command("list_asr_models").find((m) => m.id === TINY).installed);
  } finally {
    await host.close();
  }
});

flow("models: Use activates a model; Delete asks with the body of its case and a cancel keeps it", async (ctx, p) => {
  readyProfile(p);
  mkdirSync(join(p.dir, "models"), { recursive: true });
  generatedWhisper(p, join(p.dir, "models", TINY));
  generatedWhisper(p, join(p.dir, "models", BASE));
  p.env.TAMSU_WHISPER_MODEL_DIR = "";
  p.env.TAMSU_PARAKEET_MODEL_DIR = "";
  p.command("set_active_asr_model", { id: TINY });
  await p.serve();
  const page = await openModels(ctx, p);
  const base = `.model-row[data-model="${BASE}"]`;
  const tiny = `.model-row[data-model="${TINY}"]`;
  assert.match(await rowText(page, TINY), /● Active/);

  await page.click(`${base} button:has-text("Use")`);
  await until(async () => (await rowText(page, BASE)).includes("● Active"), "Base active");
  assert.equal(p.command("machine_settings").settings.asr.active, BASE);
  assert.doesNotMatch(await rowText(page, TINY), /● Active/);

  await page.click(`${tiny} button:has-text("Delete")`);
  await page.waitForSelector(".modal");
  assert.equal(await page.textContent(".modal__title"), "Delete Tiny (English)?");
  assert.equal(await page.textContent(".modal__body"), "Removes the downloaded model. You can re-download it later.");
  await page.click('.modal__actions button:has-text("Cancel")');
  await page.waitForSelector(".modal", { state: "detached" });
  assert.ok(p.command("list_asr_models").find((m) => m.id === TINY).installed);

  await page.click(`${base} button:has-text("Delete")`);
  await page.waitForSelector(".modal");
  assert.equal(await page.textContent(".modal__title"), "Delete Base (English)?");
  assert.equal(
    await page.textContent(".modal__body"),
    "Removes the downloaded model; transcription falls back to the default. You can re-download it later.",
  );
  assert.ok(await page.$('.modal__actions .btn--danger-confirm:has-text("Delete")'));
  await page.click('.modal__actions button:has-text("Delete")');
  await page.waitForSelector(`${base} button:has-text("Download")`);
  assert.equal(p.command("list_asr_models").find((m) => m.id === BASE).installed, false);
});

flow("tuning: with a 12 s window the commit margin commits 40 → 11, 2 → 5, 7.6 → 8", async (ctx, p) => {
  readyProfile(p);
  const asr = p.command("machine_settings").settings.asr;
  setMachineSettings(p, { asr: { ...asr, parakeet: { ...asr.parakeet, window_s: 12 } } });
  await p.serve();
  const page = await openModels(ctx, p);
  await page.click('summary:has-text("Transcription tuning")');
  const margin = 'input[aria-label="Commit margin (s)"]';
  assert.equal(await page.getAttribute(margin, "max"), "11");
  for (const [typed, stored] of [
    ["40", 11],
    ["2", 5],
    ["7.6", 8],
  ]) {
    await page.fill(margin, typed);
    await page.press(margin, "Enter");
    assert.equal(await page.inputValue(margin), String(stored));
    await until(() => p.command("machine_settings").settings.asr.parakeet.margin_s === stored, `margin ${stored} stored`);
  }
  const saved = p.command("machine_settings").settings.asr;
  assert.equal(saved.parakeet.window_s, 12);
  assert.deepEqual(saved.whisper, asr.whisper);
});

// The Settings frame, Display and Profile in chromium: the section list, saves that keep what others
// wrote, failed saves, text size, appearance, theme files, the profile actions and bad input.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerDialog } from "../gatesLib.mjs";
import { readyProfile, setMachineSettings, until } from "../harness.mjs";
import { callsOf, flow, openPage } from "../lib.mjs";

const SECTIONS = ["Recordings", "Display", "Tags", "Prompts", "Providers", "Integrations", "Storage", "Voiceprints", "Calendars", "MCP", "Profile", "About"];
const settingsOf = (p) => JSON.parse(readFileSync(join(p.dir, "settings.json"), "utf8"));
const machine = (p) => p.command("machine_settings").settings;

async function openSettings(ctx, p, section, viewport) {
  const page = await openPage(ctx, p, "main", viewport);
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.waitForSelector(".settings[data-section=Recordings]");
  if (section) await tab(page, section);
  return page;
}

async function tab(page, section) {
  await page.click(`.settings-tab:text-is("${section}")`);
  await page.waitForSelector(`.settings[data-section=${section}]`);
}


flow("frame: twelve sections, Providers from the model banner, a switch scrolls to the top, a failed save keeps the control", async (ctx, p) => {
  readyProfile(p);
  p.env.TAMSU_WHISPER_MODEL_DIR = "";
  p.env.TAMSU_PARAKEET_MODEL_DIR = "";
  await p.serve();
  const page = await openPage(ctx, p, "main", { width: 1000, height: 500 });
  await page.click('.banner--warning button:has-text("Open Settings")');
  await page.waitForSelector(".settings[data-section=Providers] .settings-section[data-section=Providers]");
  assert.deepEqual(await page.$$eval(".settings-tab", (b) => b.map((e) => e.textContent)), SECTIONS);
  assert.equal(await page.textContent(".settings-tab.is-on"), "Providers");

  await tab(page, "Providers");
  await page.$eval(".main__body", (e) => e.scrollTo(0, e.scrollHeight));
  assert.ok((await page.$eval(".main__body", (e) => e.scrollTop)) > 0);
  await tab(page, "Profile");
  assert.equal(await page.$eval(".main__body", (e) => e.scrollTop), 0);

  // settings.json turned into a folder: the write fails, the error shows, the select keeps the choice.
  await tab(page, "Providers");
  rmSync(join(p.dir, "settings.json"));
  mkdirSync(join(p.dir, "settings.json"));
  await page.selectOption(".providers__select", "ollama");
  await page.waitForSelector(".settings__error");
  assert.equal(await page.inputValue(".providers__select"), "ollama");
});

flow("frame: Ctrl+= and then an appearance change leave ui_zoom 1.1 (the saves read the record afresh)", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openSettings(ctx, p, "Display");
  await page.keyboard.press("Control+Equal");
  await page.waitForSelector('.text-size__value:text-is("110%")');
  await until(() => machine(p).ui_zoom === 1.1, "ui_zoom 1.1 stored by the text-size store");
  await page.click(".theme-card[data-mode=dark]");
  await until(() => machine(p).appearance === "dark", "dark stored");
  assert.equal(machine(p).ui_zoom, 1.1);
  // The rail's order written elsewhere survives a shared-settings save here too.
  p.command("write_settings", { settings: { ...p.command("read_settings"), nav_order: ["search", "library"] } });
  await tab(page, "Providers");
  await page.selectOption(".providers__select", "ollama");
  await until(() => settingsOf(p).default_summary_provider === "ollama", "the provider stored");
  assert.deepEqual(settingsOf(p).nav_order, ["search", "library"]);
});

flow("display: the text-size bounds, Dark in the main and mini pages, Match system following the system, a theme file that is gone", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openSettings(ctx, p, "Display");
  const minus = 'button[title="Decrease text size"]';
  const plus = 'button[title="Increase text size"]';
  const reset = 'button:has-text("Reset")';
  assert.equal(await page.isDisabled(reset), true);
  for (let i = 0; i < 5; i++) await page.click(minus);
  await page.waitForSelector('.text-size__value:text-is("50%")');
  assert.equal(await page.isDisabled(minus), true);
  await page.click(reset);
  await page.waitForSelector('.text-size__value:text-is("100%")');
  for (let i = 0; i < 10; i++) await page.click(plus);
  await page.waitForSelector('.text-size__value:text-is("200%")');
  assert.equal(await page.isDisabled(plus), true);
  await page.click(reset);
  await page.click(plus);
  await page.waitForSelector('.text-size__value:text-is("110%")');

  const mini = await openPage(ctx, p, "mini");
  await page.click(".theme-card[data-mode=dark]");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await mini.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await until(() => machine(p).appearance === "dark", "dark stored");
  assert.equal(await page.getAttribute(".theme-card[data-mode=dark]", "aria-pressed"), "true");

  await page.emulateMedia({ colorScheme: "light" });
  await page.click(".theme-card[data-mode=system]");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await until(() => machine(p).appearance === "system", "system stored");

  setMachineSettings(p, { css_theme: "gone.css" });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await page.click('.rail button.nav-item:has-text("Settings")');
  await tab(page, "Display");
  await page.waitForSelector(".display__theme-error");
  assert.match(await page.textContent(".display__theme-error"), / — using the built-in look\.$/);
  await page.selectOption(".display__theme", "");
  await until(() => machine(p).css_theme === null, "no theme stored");
  await until(async () => (await page.$(".display__theme-error")) === null, "the error gone");
});

flow("profile: the name trimmed and cleared, the env override shown, switch and move cancelled, the wizard and back", async (ctx, p) => {
  readyProfile(p);
  p.env.TAMSU_PROFILE_DIR = p.dir;
  await p.serve();
  const page = await openSettings(ctx, p, "Profile");
  const button = ".profile__name button";
  assert.equal(await page.textContent(button), "Saved");
  await page.fill(".profile__name-input", "  Ada Lovelace  ");
  await page.click(button);
  await until(() => settingsOf(p).user_display_name === "Ada Lovelace", "the trimmed name stored");
  await page.waitForSelector(`${button}:text-is("Saved")`);
  await page.fill(".profile__name-input", "Ada Lovelace   ");
  assert.equal(await page.textContent(button), "Saved");
  await page.fill(".profile__name-input", "   ");
  await page.click(button);
  await until(() => settingsOf(p).user_display_name === null, "a blank name stored as null");

  assert.equal(await page.textContent(".info-row__value"), p.dir);
  assert.match(await page.textContent(".profile__env"), new RegExp(`^Set by the TAMSU_PROFILE_DIR environment variable for this session — overrides the saved location \\(${p.dir}\\)\\.$`));

  const probes = callsOf(page, "probe_profile_dir");
  const switches = callsOf(page, "switch_profile");
  const moves = callsOf(page, "move_profile");
  await answerDialog(p, null);
  await page.click('button:has-text("Switch profile…")');
  await answerDialog(p, null);
  await page.click('button:has-text("Move profile…")');
  await answerDialog(p, p.dir);
  await page.click('button:has-text("Switch profile…")');
  await page.waitForSelector('.settings__error:text-is("That is already the current profile directory.")');
  assert.equal(probes.length, 1);
  const other = join(p.root, "other");
  mkdirSync(other);
  await answerDialog(p, other);
  await page.click('button:has-text("Switch profile…")');
  await page.waitForSelector('.modal:has-text("Create a new profile here?")');
  await page.click('.modal button:has-text("Cancel")');
  await answerDialog(p, other);
  await page.click('button:has-text("Move profile…")');
  await page.waitForSelector(`.modal:has-text("Move all data to ${other}?")`);
  await page.click('.modal button:has-text("Cancel")');
  assert.equal(switches.length + moves.length, 0);
  assert.equal(p.command("bootstrap_status").profile_dir, p.dir);

  await page.click('button:has-text("↻ Open wizard")');
  await page.waitForSelector(".main__body[data-route=wizard]");
  await page.click('button:has-text("← Settings")');
  await page.waitForSelector(".main__body[data-route=settings] .settings");
});

flow("bad input: a torn settings.json opens with defaults and stays as settings.json.corrupt; a 64 KiB name fits the page", async (ctx, p) => {
  readyProfile(p);
  writeFileSync(join(p.dir, "settings.json"), '{"user_display_name": "Ada", "auto_upd');
  await p.serve();
  const page = await openSettings(ctx, p, "Profile", { width: 1100, height: 700 });
  assert.equal(await page.inputValue(".profile__name-input"), "");
  assert.ok(existsSync(join(p.dir, "settings.json.corrupt")));
  assert.match(readFileSync(join(p.dir, "settings.json.corrupt"), "utf8"), /"auto_upd$/);

  const long = "Ω".repeat(32 * 1024);
  await page.fill(".profile__name-input", long);
  await page.click(".profile__name button");
  await until(() => existsSync(join(p.dir, "settings.json")) && settingsOf(p).user_display_name === long, "the long name stored");
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await page.click('.rail button.nav-item:has-text("Settings")');
  await tab(page, "Profile");
  assert.equal(await page.inputValue(".profile__name-input"), long);
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `page ${widths[0]} px wide in a ${widths[1]} px window`);
});

// The views in the program's real WebKitGTK window (`tamsu-dev ui window` on a private X server): the
// meeting pane's one scroller with the bubbles clear of its scrollbar, and axe-core's WCAG 2.1 A and AA
// rules run inside the window's page over the library (tags of every preset colour, an interrupted
// row, the tag field of a meeting with every tag), a meeting's tabs, its dialogs, search, the record
// form, every Settings section (Providers a screenful at a time, and its card listing models), the
// start-up gates, each set-up step, a live and a paused recording and the unlock screen, in both
// themes, each kept as webkit-NAME-THEME.png.
import assert from "node:assert/strict";
import { join } from "node:path";
import { readyProfile } from "../harness.mjs";
import { useDefaultFolder } from "../gatesLib.mjs";
import { firstRunStates, PASS, unlockStates } from "../gateScreens.mjs";
import { soundSetup } from "../recordingLib.mjs";
import { windowViolations } from "../axe.mjs";
import { interruptedMeeting, libraryTagStates, presetTags, settingsSectionStates } from "../a11yStates.mjs";
import { providerServerFor } from "../providerServer.mjs";
import { flow } from "../lib.mjs";
import { artefactDir } from "../screens.mjs";
import { installGeneratedParakeet, longMeeting, meetingPaneScrollers } from "../sessions.mjs";
import { WindowUi } from "../ui.mjs";
import { CALL, privateDisplay, ProgramWindow } from "../windowLib.mjs";

const SETTINGS = ["Recordings", "Display", "Tags", "Prompts", "Providers", "Integrations", "Storage", "Voiceprints", "Calendars", "MCP", "Profile", "About"];

async function inWindow(p, args = []) {
  const display = await privateDisplay();
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await window?.stop();
    await stop();
    await display.stop();
  };
  const window = await ProgramWindow.start(p, display.display, ["--no-sweep", ...args]);
  return { window, ui: new WindowUi(window) };
}

/** Switches the window's appearance as the settings do and waits until the page shows it, with the
 * colours' easing over. */
async function windowTheme(ui, theme) {
  await ui.eval(`${CALL} await call('plugin:event|emit', { event: 'appearance:changed', payload: a.theme }); return true;`, { theme });
  await ui.waitFor(`html[data-theme=${theme}]`);
  await ui.step(
    "return document.getAnimations().every((x) => x.playState !== 'running' || x.effect?.getTiming().iterations === Infinity);",
    {},
    "the theme's easing to end",
  );
}

/** axe over the window's page in both themes, keeping webkit-NAME-THEME.png; answers the violations. */
async function auditWindow(ui, name) {
  const found = [];
  for (const theme of ["light", "dark"]) {
    await windowTheme(ui, theme);
    for (const v of await windowViolations(ui.window)) found.push(`${name} (${theme}): ${v}`);
    await ui.window.send(`snapshot main ${join(artefactDir(), `webkit-${name}-${theme}.png`)}`);
  }
  await windowTheme(ui, "light");
  return found;
}

flow("window: the meeting pane scrolls in one place with the bubbles clear of its scrollbar, and axe finds no serious or critical violation in any view, in both themes", async (_ctx, p) => {
  readyProfile(p);
  const tag = p.command("create_tag", { req: { name: "Customer", color_hex: "#3a7bd5" } });
  const id = longMeeting(p);
  p.command("session_meta_update", { req: { session_id: id, tag_ids: [tag.id] } });
  presetTags(p, id);
  interruptedMeeting(p);
  const server = await providerServerFor(p, ["llama3.1", "qwen2"]);
  p.command("write_settings", { settings: { ...p.command("read_settings"), default_summary_provider: "ollama" } });
  const { window, ui } = await inWindow(p);
  const found = [];
  const audit = async (name) => found.push(...(await auditWindow(ui, name)));

  await ui.waitFor(`.session-view[data-session="${id}"]`);
  await audit("library-summary");
  await libraryTagStates(ui, audit, id);
  await ui.click(".detail-tabs [role=tab]", "Transcript");
  await ui.waitFor(".transcript-list .turn");
  const pane = await ui.eval(`return (${meetingPaneScrollers.toString()})();`);
  assert.deepEqual(pane.scrollers, ["transcript-tab transcript-list"], "one scroller in the meeting pane");
  assert.ok(pane.gap >= 8, `the bubbles keep ${pane.gap} px from the list's scrollbar edge`);
  await audit("meeting-transcript");
  await ui.click(".detail-tabs [role=tab]", "Notes");
  await ui.waitFor(".notes-tab .ProseMirror");
  await audit("meeting-notes");

  await ui.click(".tag-chip__pencil");
  await ui.waitFor(".modal", "Tag settings — Customer");
  await audit("tag-dialog");
  await ui.click(".modal .btn", "Cancel");
  await ui.gone(".modal");
  await ui.click(".action-menu__btn");
  await ui.waitFor(".action-menu__pop");
  await audit("action-menu");
  await ui.click(".action-menu__item", "Delete recording…");
  await ui.waitFor(".modal", "Delete this recording?");
  await audit("delete-dialog");
  await ui.press(".modal", "Escape");
  await ui.gone(".modal");
  await ui.click("button", "+ Meeting");
  await ui.waitFor(".import-dialog");
  await audit("import-dialog");
  await ui.press(".import-dialog", "Escape");
  await ui.gone(".import-dialog");

  await ui.click(".rail .nav-item[data-key=search]");
  await ui.fill(".search-view__input", "budget");
  await ui.waitFor(".search-hit");
  await audit("search-hits");
  await ui.click(".nav-item--record");
  await ui.waitFor(".rec-view");
  await audit("record");
  // The start form's tag list opens in the column: Start recording stays uncovered.
  await ui.click(".rec-start .tag-combobox__input");
  await ui.waitFor(".rec-start .tag-combobox__menu [role=option]");
  const startHit = await ui.eval(
    "const b = document.querySelector('.rec-start__go'); b.scrollIntoView({ block: 'center' }); const r = b.getBoundingClientRect();" +
      " return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b;",
  );
  assert.equal(startHit, true, "Start recording is not under the tag list");
  await audit("record-tag-list");
  // Notices over the library stand in the room the page leaves below its content.
  await ui.click(".rail .nav-item[data-key=library]");
  await ui.waitFor(`.session-view[data-session="${id}"]`);
  await ui.eval(`${CALL} await call('plugin:event|emit', { event: 'audio-warning', payload: { kind: 'system-audio-lost' } }); return true;`);
  await ui.waitFor('.bgfin-toast[data-notice-id="audio-system-lost"]');
  const room = await ui.eval(
    "const m = document.querySelector('.main'); return [m.getBoundingClientRect().bottom - parseFloat(getComputedStyle(m).paddingBottom), document.querySelector('.bgfin-stack').getBoundingClientRect().top];",
  );
  assert.ok(room[0] <= room[1], `the page's content ends at ${room[0]}, above the notices at ${room[1]}`);
  await audit("notices-over-library");
  await ui.click(".rail button.nav-item", "Settings");
  for (const section of SETTINGS) {
    await ui.click(".settings-tab", section);
    await ui.waitFor(`.settings[data-section=${section}]`);
    await settingsSectionStates(ui, audit, section, server.url);
  }
  assert.deepEqual(found, []);
  window.write("quit");
  assert.equal((await window.exited).code, 0);
});

flow("window: the terms and consent gates, every set-up step, a live and a paused recording and Providers with a speech model active: axe finds no serious or critical violation, in both themes", async (_ctx, p) => {
  useDefaultFolder(p);
  installGeneratedParakeet(p);
  const { pulse } = await soundSetup(p);
  const server = await providerServerFor(p, ["llama3.1", "qwen2"]);
  // The web engine's audio goes to the private sound server too.
  p.env.PULSE_SERVER = pulse.server;
  const { ui } = await inWindow(p, ["--server", pulse.server]);
  const found = [];
  const audit = async (name) => found.push(...(await auditWindow(ui, name)));

  await firstRunStates(ui, audit, server.url);
  assert.deepEqual(found, []);
});

flow("window: the unlock screen of a locked passphrase vault, a wrong passphrase's error and the reset dialog: axe finds no serious or critical violation, in both themes", async (_ctx, p) => {
  readyProfile(p, PASS);
  const { ui } = await inWindow(p);
  const found = [];
  const audit = async (name) => found.push(...(await auditWindow(ui, name)));
  await unlockStates(ui, audit);
  assert.deepEqual(found, []);
});

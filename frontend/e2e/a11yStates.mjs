// The states axe must see beyond the views as they open, walked with the steps of ui.mjs so that
// chromium and the real window see the same: tags of every preset colour on a meeting and in the
// library's filter, an interrupted meeting's row, the tag field of a meeting whose tags are all
// applied, Settings → Providers scrolled part by part, and the provider card listing models.
// `audit(name)` checks and keeps each state.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { recordedSession } from "./sessions.mjs";

// The preset colours as the page has them, so that a colour added there is audited here too.
const PALETTE_SOURCE = readFileSync(new URL("../src/components/tags/tagColors.ts", import.meta.url), "utf8");
export const PRESETS = JSON.parse(/TAG_PALETTE = (\[[^\]]*\])/.exec(PALETTE_SOURCE)[1]);

/** A tag of every preset colour, each put on the meeting `session` beside its own tags. */
export function presetTags(p, session) {
  const ids = PRESETS.map((color_hex, i) => p.command("create_tag", { req: { name: `Preset ${i + 1}`, color_hex } }).id);
  const kept = p.command("session_meta_get", { sessionId: session }).tag_ids ?? [];
  p.command("session_meta_update", { req: { session_id: session, tag_ids: [...kept, ...ids] } });
  return ids;
}

/** A recording cut short by a crash and recovered: its library row carries the "interrupted" badge. */
export function interruptedMeeting(p, id = "cut-short") {
  execFileSync(p.dev, ["session", "mark-finalized", recordedSession(p, id, 6), "--interrupted"], { env: p.env, stdio: ["ignore", "pipe", "pipe"] });
  return id;
}

/** From the library with `session` (carrying every tag) open: the rows with the interrupted badge,
 * a preset tag's filter chip on, and the meeting's tag field focused, then opened by ArrowDown. */
export async function libraryTagStates(ui, audit, session) {
  await ui.waitFor(".session-row .session-row__badge--interrupted");
  await ui.waitFor(`.session-view[data-session="${session}"] .session-tags .tag-chip`, "Preset 2");
  await audit("library-every-tag-colour");
  await ui.click(".library-view__filter .tag-chip--button", "Preset 2");
  await ui.waitFor(".library-view__filter .tag-chip--on", "Preset 2");
  await audit("library-filter-on");
  await ui.click(".library-view__filter .tag-chip--on", "Preset 2");
  await ui.gone(".library-view__filter .tag-chip--on");

  // Focus passing through the field opens nothing; ArrowDown opens the list, which says what is true.
  const field = `.session-view[data-session="${session}"] .session-tags .tag-combobox__input`;
  await ui.eval("document.querySelector(a.field).focus(); return true;", { field });
  assert.equal(await ui.eval("return document.activeElement === document.querySelector(a.field);", { field }), true);
  assert.equal(await ui.text(".session-tags .tag-combobox__menu"), null, "the tag list opened on focus alone");
  await audit("session-tag-field-focused");
  await ui.press(field, "ArrowDown");
  assert.equal(await ui.textWhen(".session-tags .tag-combobox__menu", (t) => t !== "", "the tag list"), "all tags applied");
  await audit("session-tag-list-all-applied");
  // Focus leaving for another control closes it.
  await ui.eval("document.querySelector('.detail-tabs [role=tab][aria-selected=true]').focus(); return true;");
  await ui.gone(".session-tags .tag-combobox__menu");
}

/** Page function: scrolls the box around `sel` to its `part`-th screenful (0 first); answers whether
 * that part exists. */
function scrollToPart(sel, part) {
  let box = document.querySelector(sel);
  while (box && !(/(auto|scroll)/.test(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight)) box = box.parentElement;
  if (!box) return part === 0;
  const step = Math.floor(box.clientHeight * 0.8);
  if (part > 0 && (part - 1) * step >= box.scrollHeight - box.clientHeight) return false;
  box.scrollTop = part * step;
  return true;
}

/** Settings → Providers audited a screenful at a time from the top, so that what sits below the first
 * screen is measured in view; answers the number of parts. */
export async function providersParts(ui, audit, name = "settings-providers") {
  const section = ".settings-section[data-section=Providers]";
  await ui.waitFor(`${section} .model-families .model-row`);
  let part = 0;
  for (; await ui.eval(`return (${scrollToPart.toString()})(a.section, a.part);`, { section, part }); part++) await audit(`${name}-part${part + 1}`);
  await ui.eval(`return (${scrollToPart.toString()})(a.section, 0);`, { section });
  return part;
}

/** The provider card in `within` tested against the model server at `url` (a keyless kind): its
 * second step with the listed models' select. */
export async function providerModelStep(ui, within, url) {
  await ui.click(`${within} .provider-card--closed button`);
  await ui.fill(`${within} .provider-card__base`, `${url}/v1`);
  await ui.click(`${within} .provider-card button`, "Test connection & list models →");
  await ui.waitFor(`${within} .provider-card__model`);
}

/** One Settings section audited; Providers a screenful at a time, then with its provider card
 * listing the models of the server at `providerUrl`. */
export async function settingsSectionStates(ui, audit, section, providerUrl) {
  if (section !== "Providers") return audit(`settings-${section}`);
  await providersParts(ui, audit);
  await providerModelStep(ui, ".settings[data-section=Providers]", providerUrl);
  await audit("settings-providers-model-step");
  await ui.click(".provider-card button", "Cancel");
}

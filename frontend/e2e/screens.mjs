// Screens as a person sees them: each one checked for covered controls, pictographs in controls and
// the brand mark, then kept as a PNG in both themes. The PNGs are the flows' artefacts: they go to
// TAMSU_E2E_ARTEFACTS (the build folder's test-artefacts/e2e under CTest), else a temporary folder.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { emitFrom } from "./harness.mjs";

export const SCREEN = { width: 1100, height: 720 };

export function artefactDir() {
  const dir = process.env.TAMSU_E2E_ARTEFACTS || join(tmpdir(), "tamsu-e2e-artefacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The covered-controls check is one page function for both engines: the window tests read it too.
const COVERED_CONTROLS = readFileSync(new URL("./coveredControls.js", import.meta.url), "utf8");

/** The controls whose visible middle is covered by something else, as "control under cover". */
export const coveredControls = (page) => page.evaluate(`(${COVERED_CONTROLS})()`);

/** Texts of controls that hold pictographs of the emoji planes, which only a colour-emoji font draws:
 * without one they are empty boxes. (Arrows and shapes such as ↗ and ▶ are in the text fonts.) */
export const pictographControls = (page) =>
  page.$$eval("button, a[href], option", (els) => els.map((e) => e.textContent ?? "").filter((t) => /[\u{1F000}-\u{1FAFF}]/u.test(t)));

/** The logo a mark element shows and the logo file's pixel width once loaded. */
export const markImage = (page, selector) =>
  page.evaluate(async (sel) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    const url = /url\("?([^")]+)"?\)/.exec(getComputedStyle(e).backgroundImage)?.[1] ?? null;
    if (!url) return { url: null, width: 0 };
    const img = new Image();
    img.src = url;
    await img.decode();
    return { url: new URL(url, location.href).pathname, width: img.naturalWidth };
  }, selector);

/** Switches every window's appearance as the settings do and waits until the page shows it. */
export async function useTheme(page, theme) {
  await emitFrom(page, "appearance:changed", theme);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
}

/** Checks the screen in both themes and keeps it as NAME-light.png and NAME-dark.png; `mark` names the
 * element that shows the brand mark, whose logo must be the theme's. */
export async function keepScreen(page, name, { mark } = {}) {
  const dir = artefactDir();
  for (const theme of ["light", "dark"]) {
    await useTheme(page, theme);
    assert.deepEqual(await coveredControls(page), [], `${name} (${theme}): covered controls`);
    assert.deepEqual(await pictographControls(page), [], `${name} (${theme}): pictographs in controls`);
    if (mark) {
      const logo = await markImage(page, mark);
      const want = theme === "dark" && mark === ".brand-mark" ? "/tamsu-logo-gold.png" : "/tamsu-logo.png";
      assert.deepEqual(logo, { url: want, width: 1024 }, `${name} (${theme}): the mark`);
    }
    await page.screenshot({ path: join(dir, `${name}-${theme}.png`), animations: "disabled" });
  }
  await useTheme(page, "light");
}

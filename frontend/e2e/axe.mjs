// axe-core's WCAG 2.1 A and AA rules over a screen as drawn, in both themes, with the screen kept as
// a PNG beside the other artefacts.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { artefactDir, useTheme } from "./screens.mjs";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const WCAG21_AA = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

/** Page function: the serious and critical violations of the page now, as "rule: target, target…"; a
 * contrast failure says its colours, so the fix needs no second run. (No line comment inside: the
 * window's driver gets it on one line.) */
async function violationsInPage(tags) {
  const r = await window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
  return r.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => {
      const colours = (n) => {
        const d = n.any?.[0]?.data;
        return d?.fgColor ? ` [${d.fgColor} on ${d.bgColor}: ${d.contrastRatio}]` : "";
      };
      const nodes = v.nodes.slice(0, 4).map((n) => n.target.join(" ") + colours(n));
      return `${v.id}: ${nodes.join(" | ")}${v.nodes.length > 4 ? ` (+${v.nodes.length - 4})` : ""}`;
    });
}

/** The serious and critical violations on the page now, as "rule: target, target…". */
export async function seriousViolations(page) {
  // Evaluated rather than added as a script tag: the page's content policy allows no inline script.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(violationsInPage, WCAG21_AA);
}

// The library's code without its licence comment, on one line: a driver line of the program's window
// holds no line break.
const AXE_CODE = AXE_SOURCE.replace(/^\/\*![\s\S]*?\*\/\s*/, "");
if (AXE_CODE.includes("\n")) throw new Error("axe-core's code spans lines: the window driver cannot take it");

/** The same in the program's WebKitGTK window `label` (a ProgramWindow). */
export async function windowViolations(window, label = "main") {
  if (!(await window.js(label, "return 'axe' in window;"))) await window.js(label, `${AXE_CODE}; return true;`);
  return window.js(label, `return await (${violationsInPage.toString()})(${JSON.stringify(WCAG21_AA)});`);
}

/** Checks the screen in both themes; answers its violations as "NAME (theme): …" and keeps
 * a11y-NAME-light.png and a11y-NAME-dark.png. */
export async function auditScreen(page, name) {
  const found = [];
  for (const theme of ["light", "dark"]) {
    await useTheme(page, theme);
    // Colours ease between the themes: measure them once the easing is over (endless pulses aside).
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
    for (const v of await seriousViolations(page)) found.push(`${name} (${theme}): ${v}`);
    await page.screenshot({ path: join(artefactDir(), `a11y-${name}-${theme}.png`), animations: "disabled" });
  }
  await useTheme(page, "light");
  return found;
}

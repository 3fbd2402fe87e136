// What every flow file shares: the flow registry and page helpers.
export const flows = [];
/** A flow; with `{ webkit: true }` it also runs in the program's real window (run.mjs --webkit), where
 * it is called as fn(null, profile, { webkit: true }). */
export const flow = (name, fn, { webkit = false } = {}) => flows.push({ name, fn, webkit });

export async function openPage(ctx, p, label = "main", viewport) {
  const page = await ctx.newPage();
  if (viewport) await page.setViewportSize(viewport);
  page.on("pageerror", (e) => console.error(`[${label}] page error:`, e.message));
  await page.goto(p.pageUrl(label));
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  return page;
}

export const railKeys = (page) => page.$$eval(".rail .nav-item[data-key]", (els) => els.map((e) => e.dataset.key));
export const noticeTitles = (page) => page.$$eval(".bgfin-toast", (els) => els.map((e) => e.querySelector(".bgfin-toast__title").textContent));
export const token = (name, page) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

/** Resolves once a page of the context has registered its listener for `event` with the back end; an
 * event sent before then passes unseen. Ask before the page opens. */
export const listening = (ctx, event) =>
  ctx.waitForEvent("response", {
    predicate: (r) => decodeURIComponent(r.url()).includes("/ipc/plugin:event|listen") && (r.request().postData() ?? "").includes(JSON.stringify(event)),
    timeout: 30000,
  });

/** The arguments of every call of `command` the page makes from now on. */
export function callsOf(page, command) {
  const calls = [];
  page.on("request", (r) => decodeURIComponent(r.url()).endsWith(`/ipc/${command}`) && calls.push(JSON.parse(r.postData() ?? "{}")));
  return calls;
}

/** Lets calls of `command` reach the program but holds their answers from the page until `release`. */
export async function holdAnswers(page, command) {
  let release;
  const released = new Promise((r) => (release = r));
  await page.route(`**/ipc/${command}`, async (route) => {
    const response = await route.fetch();
    await released;
    await route.fulfill({ response });
  });
  return release;
}

/** Opens the Settings page of the main window at `section` (through the rail, then the section's tab). */
export async function openSettingsAt(page, section) {
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.click(`.settings-tab:text-is("${section}")`);
  await page.waitForSelector(`.settings[data-section=${section}]`);
}

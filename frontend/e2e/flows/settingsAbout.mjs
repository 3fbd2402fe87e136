// The About section: the build line, the update check against a loopback update service, the automatic
// check switch, the terms viewer and the licence counts of this build.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { readyProfile, until } from "../harness.mjs";
import { belowPrefix, privatePrefix } from "../privatePrefix.mjs";
import { flow, openPage, openSettingsAt } from "../lib.mjs";

const settingsOf = (p) => JSON.parse(readFileSync(join(p.dir, "settings.json"), "utf8"));

async function updateService() {
  const state = { body: "{}" };
  const prefix = privatePrefix();
  const server = createServer((req, res) => {
    const url = belowPrefix(prefix, req, res);
    if (url === null) return;
    if (url !== "/updates/linux/latest.json") {
      res.statusCode = 404;
      return res.end();
    }
    res.setHeader("Content-Type", "application/json");
    res.end(state.body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { base: `http://127.0.0.1:${server.address().port}${prefix}/updates`, state, close: () => new Promise((r) => server.close(r)) };
}

async function checkNow(page) {
  await page.click('button:has-text("Check for new version now")');
  await page.waitForSelector(".modal .modal__title");
  const shown = { title: await page.textContent(".modal .modal__title"), body: await page.textContent(".modal .modal__body") };
  await page.click('.modal button:has-text("OK")');
  await page.waitForSelector(".modal", { state: "detached" });
  await page.waitForSelector('button:has-text("Check for new version now"):not([disabled])');
  return shown;
}

flow("about: version and build, the update check answered from 127.0.0.1 and failing, the switch, the terms, the licence counts", async (ctx, p) => {
  readyProfile(p);
  const service = await updateService();
  p.env.TAMSU_UPDATE_BASE_URL = service.base;
  try {
    await p.serve();
    const page = await openPage(ctx, p);
    await openSettingsAt(page, "About");
    await page.waitForSelector('.about__version:has-text("build")');
    assert.match(await page.textContent(".about__version"), /^Version 1\.3\.0 · build [0-9a-f]{7}$/);
    assert.equal(await page.$(".about__testing"), null);

    service.state.body = JSON.stringify({ version: "9.0.0", url: "https://downloads.example.invalid/tamsu-9.deb", notes: "Faster finalize." });
    assert.deepEqual(await checkNow(page), {
      title: "Version 9.0.0 is available",
      body: "You are on 1.3.0. Download the new version from https://downloads.example.invalid/tamsu-9.deb.\n\nFaster finalize.",
    });
    service.state.body = JSON.stringify({ version: "9.0.1" });
    assert.deepEqual(await checkNow(page), {
      title: "Version 9.0.1 is available",
      body: "You are on 1.3.0. Download the new version from https://tamsu.invalid/.",
    });
    service.state.body = JSON.stringify({ version: "1.0.0" });
    assert.deepEqual(await checkNow(page), { title: "Tamsu is up to date", body: "You are on 1.3.0, the newest release." });
    await service.close();
    const failed = await checkNow(page);
    assert.equal(failed.title, "Could not check for updates");
    assert.match(failed.body, /update check/);

    // The profile starts with the automatic check off: on, then off again.
    const toggle = '.about-toggle [role=switch]';
    assert.equal(await page.getAttribute(toggle, "aria-checked"), "false");
    await page.click(toggle);
    await until(() => settingsOf(p).auto_update_check === true, "the check switched on");
    await page.click(toggle);
    await until(() => settingsOf(p).auto_update_check === false, "the check switched off");

    for (let i = 0; i < 2; i++) {
      await page.click('button:has-text("View Terms & Privacy")');
      await page.waitForSelector(".terms-viewer");
      assert.equal(await page.textContent(".terms-viewer .doc-tab.is-on"), "Terms of Service");
      await page.click('.terms-viewer .doc-tab:has-text("Privacy Policy")');
      assert.equal(await page.textContent(".terms-viewer .doc-tab.is-on"), "Privacy Policy");
      await page.click('.terms-viewer button:has-text("Close")');
      await page.waitForSelector(".terms-viewer", { state: "detached" });
    }

    const data = JSON.parse(readFileSync(join(process.env.TAMSU_FRONTEND_GENERATED, "ossLicenses.json"), "utf8"));
    const entries = data.groups.reduce((n, g) => n + g.usedBy.length, 0);
    assert.ok(entries > 0 && data.ui.length > 0);
    await page.click(".oss__toggle");
    assert.equal(await page.textContent(".oss__toggle"), `Open-source licenses · ${entries} program libraries · ${data.ui.length} interface packages ▴`);
    assert.match(await page.textContent(".oss"), /THIRD-PARTY-LICENSES\.txt/);

    // A build that is not a release says so.
    await page.route("**/ipc/build_info", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ version: "1.3.0", sha: "abcdef1", tagged: false }) }),
    );
    await page.click('.settings-tab:text-is("Profile")');
    await page.click('.settings-tab:text-is("About")');
    await page.waitForSelector('.about__testing:text-is("For testing purposes only — do not distribute")');
  } finally {
    await service.close().catch(() => undefined);
  }
});

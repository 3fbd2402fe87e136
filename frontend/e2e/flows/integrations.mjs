// Settings → Integrations in the page, with webhook receivers on 127.0.0.1: destinations made and
// edited there keep their secrets out of the page, a meeting is sent from its "Send To…" menu, and
// History lists the delivery, a failed one in the danger colour.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { loopback } from "../receiver.mjs";

const TOKEN = "tok-e2e-91c4-write-only";

async function openIntegrations(page) {
  await page.click('.rail .nav-item:has-text("Settings")');
  await page.click('.settings-tab:text-is("Integrations")');
  await page.waitForSelector("section.integrations");
}

const metaLines = (page) => page.$$eval(".dest-row__meta", (m) => m.map((e) => e.textContent));
/** Everything the page shows or holds in a field. */
const pageText = (page) => page.evaluate(() => document.body.innerText + [...document.querySelectorAll("input, textarea")].map((i) => i.value).join("\n"));
const field = (placeholder) => `.dest-editor input[placeholder="${placeholder}"]`;
const radio = (page, label) => page.locator(".dest-editor__auth label", { hasText: label }).locator("input");
const box = (page, label) => page.locator(".dest-editor label", { hasText: label }).locator("input");

flow("integrations: a destination with a write-only token, kept on edit, sent from the meeting's menu and listed in History", async (ctx, p) => {
  const receiver = await loopback();
  const failing = await loopback(() => ({ status: 500, body: "no" }));
  try {
    readyProfile(p);
    const session = JSON.parse(
      execFileSync(
        p.dev,
        ["library", "import-markdown", JSON.stringify({ title: "Design review", occurred_at: null, transcript_md: "**Ada:** Ship it.", summary_md: "## Summary\nShipped.", notes_md: "", tag_ids: [] }), "--profile", p.dir],
        { env: p.env, encoding: "utf8" },
      ),
    );
    await p.serve();
    const page = await openPage(ctx, p);
    const upserts = [];
    page.on("request", (r) => r.url().endsWith("/ipc/upsert_integration") && upserts.push(JSON.parse(r.postData()).req));
    await openIntegrations(page);
    // The section draws before its list has come back: wait for the list's answer, not the frame.
    await page.locator("section.integrations").getByText("No destinations yet.").waitFor();

    // A new destination's defaults; a bearer token; the token is nowhere in the page once saved.
    await page.click('button:has-text("+ Add destination")');
    assert.equal(await page.textContent(".dest-editor__title"), "New destination");
    assert.deepEqual(await page.$$eval(".dest-editor__auth label", (l) => l.map((e) => e.textContent)), [" none", " custom header", " bearer token"]);
    assert.equal(await radio(page, "none").isChecked(), true);
    assert.deepEqual(
      [await box(page, "summary").isChecked(), await box(page, "notes").isChecked(), await box(page, "transcript").isChecked(), await box(page, "enabled").isChecked()],
      [true, false, false, true],
    );
    await page.fill(field("e.g. Zapier — meeting notes"), "Team hook");
    await page.fill(".dest-editor__field >> nth=1 >> input", `${receiver.base}/hook`);
    await radio(page, "bearer token").check();
    await page.fill(field("Bearer token"), TOKEN);
    assert.equal(await page.getAttribute(field("Bearer token"), "type"), "password");
    await box(page, "transcript").check();
    await page.click('.dest-editor button:has-text("Save")');
    await page.waitForSelector(".dest-row");
    assert.deepEqual(await metaLines(page), [`webhook · ${receiver.base}/hook · auth: bearer · sends: summary, transcript`]);
    assert.ok(!(await pageText(page)).includes(TOKEN), "the token is shown after saving");
    assert.deepEqual(upserts[0].auth, { type: "bearer", token: TOKEN });

    // Editing without touching "Auth" keeps the stored token.
    await page.click('.dest-row button:has-text("Edit")');
    assert.equal(await page.textContent(".dest-editor__title"), "Edit “Team hook”");
    assert.equal(await radio(page, "keep current").isChecked(), true);
    assert.match(await page.textContent(".dest-editor__note"), /^Currently using a bearer token — leave this to keep it/);
    await page.fill(field("e.g. Zapier — meeting notes"), "Team hook two");
    await page.click('.dest-editor button:has-text("Save")');
    await page.waitForSelector('.dest-row__name:text-is("Team hook two")');
    assert.deepEqual(upserts[1].auth, { type: "keep" });
    assert.ok(!(await pageText(page)).includes(TOKEN));

    // A second destination that sends nothing, and a third that fails.
    for (const [name, url, payloads] of [
      ["Empty", `${receiver.base}/empty`, []],
      ["Broken", `${failing.base}/hook`, ["summary"]],
    ]) {
      await page.click('button:has-text("+ Add destination")');
      await page.fill(field("e.g. Zapier — meeting notes"), name);
      await page.fill(".dest-editor__field >> nth=1 >> input", url);
      if (!payloads.includes("summary")) await box(page, "summary").uncheck();
      await page.click('.dest-editor button:has-text("Save")');
      await page.waitForSelector(`.dest-row__name:text-is("${name}")`);
    }
    const lines = await metaLines(page);
    assert.ok(lines[1].endsWith(" · auth: none · sends: nothing"), lines[1]);

    // Delete asks first and holds Cancel while the delete runs.
    let letGo;
    const held = new Promise((r) => (letGo = r));
    await page.route("**/ipc/delete_integration", async (route) => {
      await held;
      await route.continue();
    });
    await page.click('.dest-row:has-text("Empty") button:has-text("Delete")');
    assert.equal(await page.textContent(".modal__title"), 'Delete destination "Empty"?');
    await page.click('.modal button:has-text("Delete")');
    await page.waitForSelector('.modal button:has-text("Deleting…")');
    assert.equal(await page.isDisabled('.modal button:has-text("Cancel")'), true);
    await page.mouse.click(5, 5);
    assert.ok(await page.$(".modal"), "a click outside closed the dialog while deleting");
    letGo();
    await page.waitForSelector(".modal", { state: "detached" });
    await until(async () => (await metaLines(page)).length === 2, "the destination gone");

    // "Send To…" on the meeting: the receiver gets the chosen payloads with the kept token.
    await page.click(".rail .nav-item[data-key=library]");
    await page.click(`.session-row[data-session="${session}"]`);
    const sendTo = async (name) => {
      await page.click(".action-menu__btn");
      await page.click('.action-menu__item:has-text("↗ Send To…")');
      await page.click(`.action-menu__pop--sub .action-menu__item:has-text("${name}")`);
    };
    const sendNotice = '.bgfin-toast[data-notice-id="send-to"]';
    await sendTo("Team hook two");
    await until(() => receiver.requests.length === 1, "the delivery");
    // The result shows as a notice where the user is looking, in the destination's own words.
    await page.waitForSelector(`${sendNotice} .bgfin-toast__title:text-is("Sent to Team hook two")`);
    const delivered = receiver.requests[0];
    assert.equal(delivered.headers.authorization, `Bearer ${TOKEN}`);
    const body = JSON.parse(delivered.body);
    assert.equal(body.meeting.session_id, session);
    assert.match(body.summary, /Shipped\./);
    assert.match(body.transcript, /Ship it\./);
    assert.equal(body.notes, null);
    await until(async () => {
      await page.click(".action-menu__btn");
      await page.click('.action-menu__item:has-text("↗ Send To…")');
      const t = await page.textContent('.action-menu__pop--sub .action-menu__item:has-text("Team hook two")');
      await page.keyboard.press("Escape");
      return t.endsWith(" ✓");
    }, "the ✓ beside the destination");
    await sendTo("Broken");
    await until(() => failing.requests.length === 2, "the failed delivery and its retry", 30000);
    await page.waitForSelector(`${sendNotice} .bgfin-toast__title:text-is("Couldn't send to Broken")`, { timeout: 30000 });
    const cause = await page.textContent(sendNotice);
    assert.match(cause, /500/);
    assert.doesNotMatch(cause, /AI provider/);

    await page.click(".rail .nav-item[data-key=history]");
    await page.waitForFunction(() => document.querySelectorAll("tr[data-kind=delivery]").length === 2, null, { timeout: 30000 });
    const rows = await page.$$eval("tr[data-kind=delivery]", (r) => r.map((e) => [...e.children].slice(1).map((c) => c.textContent)));
    const ok = rows.find((r) => r[2].startsWith("Team hook two"));
    assert.deepEqual(ok, ["Design review", "Manual", "Team hook two (webhook) · summary, transcript", "OK"]);
    const bad = rows.find((r) => r[2].startsWith("Broken"));
    assert.notEqual(bad[3], "OK");
    assert.match(bad[3], /500/);
    const colours = await page.evaluate(() => {
      const cell = [...document.querySelectorAll("tr[data-kind=delivery] td:last-child span")].find((s) => s.textContent !== "OK");
      const probe = document.createElement("span");
      probe.style.color = "var(--danger)";
      document.body.appendChild(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      return [getComputedStyle(cell).color, want];
    });
    assert.equal(colours[0], colours[1]);
    assert.ok(!(await pageText(page)).includes(TOKEN));
    assert.equal((await pageInvoke(page, "list_integrations"))[0], 200);
  } finally {
    await receiver.close();
    await failing.close();
  }
});

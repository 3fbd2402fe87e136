// The workflows editor in the page: a workflow built from the controls is stored exactly as the engine
// reads it, listed with its summary, moved between Active and Inactive and deleted; the trigger rule,
// the group depth limit and the choices whose targets are gone.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { answerDialog } from "../gatesLib.mjs";
import { pageInvoke, readyProfile } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";

const WARNING = "Run-prompt steps need the Recording-finalized trigger — remove them or switch back.";
const NO_DESTINATIONS = "No destinations — add one in Settings → Integrations.";

const rowsOf = (page, list) => page.$$eval(`[data-list=${list}] .wf-row`, (rows) => rows.map((r) => r.querySelector(".wf-row__summary").textContent));
const stepKinds = (page) => page.$$eval(".wf-step", (s) => s.map((e) => e.dataset.kind));
const openWorkflows = async (page) => {
  await page.click(".rail .nav-item[data-key=library]");
  await page.click(".rail .nav-item[data-key=tasks]");
  await page.waitForSelector(".workflows__list, .workflows__empty");
};

flow("workflows editor: a workflow built in the page is stored as the engine reads it, listed, moved, disabled and deleted", async (ctx, p) => {
  readyProfile(p);
  const tag = p.command("create_tag", { req: { name: "Client", color_hex: "#abc" } });
  const prompt = p.command("list_prompts")[0];
  const dest = p.command("upsert_integration", {
    req: { id: null, name: "Team hook", enabled: true, webhook_url: "http://127.0.0.1:9/hook", auth: { type: "none" }, payloads: { summary: true, notes: false, transcript: false } },
  });
  const folder = join(p.root, "answers");
  mkdirSync(folder);
  await p.serve();
  const page = await openPage(ctx, p);
  await openWorkflows(page);
  assert.match(await page.textContent(".workflows"), /No workflows yet\./);

  // "+ group" at depths 0 to 5 only; Cancel leaves nothing stored.
  await page.click('button:has-text("New workflow")');
  for (let depth = 0; depth < 6; depth++) await page.click(`.wf-group[data-depth="${depth}"] > .wf-group__add >> text="+ group"`);
  await page.waitForSelector('.wf-group[data-depth="6"]');
  const offers = await page.$$eval(".wf-group", (gs) => gs.map((g) => [...g.querySelectorAll(":scope > .wf-group__add button")].some((b) => b.textContent === "+ group")));
  assert.deepEqual(offers, [true, true, true, true, true, true, false]);
  await page.click('.wf-editor__actions button:has-text("Cancel")');

  await page.click('button:has-text("New workflow")');
  assert.equal(await page.textContent(".wf-editor__title"), "New workflow");
  await page.fill('input[placeholder="e.g. Client A design specs"]', "Client specs");
  assert.equal(await page.$eval('select[aria-label="Trigger"]', (s) => s.selectedOptions[0].textContent), "Recording finalized");
  assert.equal(await page.$eval('.wf-group[data-depth="0"] select', (s) => s.selectedOptions[0].textContent), "ALL of");
  const root = '.wf-group[data-depth="0"] > .wf-group__add';
  await page.click(`${root} >> text="+ condition"`);
  await page.click(`${root} >> text="Tag"`);
  await page.click(".wf-leaf[data-kind=tag] .tag-combobox__input");
  await page.click('.tag-combobox__option:has-text("Client")');
  await page.waitForSelector('.wf-leaf[data-kind=tag] .tag-chip[data-tag="Client"]');
  await page.click(`${root} >> text="+ condition"`);
  await page.click(`${root} >> text="Title contains"`);
  await page.fill('.wf-leaf[data-kind=title] input', "design spec");
  await page.click(`${root} >> text="+ group"`);
  assert.equal(await page.$eval('.wf-group[data-depth="1"] select', (s) => s.selectedOptions[0].textContent), "ANY of");

  await page.click('button:has-text("+ step")');
  await page.click('.wf-steps__add button:has-text("Run prompt")');
  await page.selectOption('select[aria-label="Prompt"]', prompt.id);
  await page.selectOption('select[aria-label="Also send to integration"]', dest.id);
  await answerDialog(p, folder);
  await page.click('button:has-text("Choose folder…")');
  await page.waitForSelector(`.wf-step__path:text-is("${folder}")`);
  await page.click('button:has-text("+ step")');
  await page.click('.wf-steps__add button:has-text("Send to integration")');
  assert.equal(await page.$eval('select[aria-label="Integration"]', (s) => s.value), dest.id);
  await page.click('.wf-editor__actions button:has-text("Save")');
  await page.waitForSelector(".wf-row");
  assert.deepEqual(await rowsOf(page, "active"), ["When recording finalized · 3 conditions · 2 steps"]);
  assert.equal(await page.textContent("[data-list=inactive]"), "None.");

  const stored = (await pageInvoke(page, "workflows_list"))[1];
  assert.equal(stored.length, 1);
  const { id, created_at_unix_seconds, ...record } = stored[0];
  assert.equal(id.length, 36);
  assert.ok(created_at_unix_seconds > 0);
  assert.deepEqual(record, {
    name: "Client specs",
    enabled: true,
    trigger: "finalized",
    condition: { type: "all", children: [{ type: "has_tag", tag_id: tag.id }, { type: "title_contains", needle: "design spec" }, { type: "any", children: [] }] },
    actions: [
      { type: "run_prompt", prompt_id: prompt.id, send_to_integration: dest.id, write_to_dir: folder },
      { type: "push_integration", integration_id: dest.id },
    ],
  });

  // Steps move with the arrows; the trigger rule blocks Save until the trigger is back.
  await page.click('.wf-row button:has-text("Edit")');
  assert.equal(await page.textContent(".wf-editor__title"), "Edit “Client specs”");
  assert.deepEqual(await stepKinds(page), ["run_prompt", "push_integration"]);
  await page.click('.wf-step >> nth=0 >> button[title="Move down"]');
  assert.deepEqual(await stepKinds(page), ["push_integration", "run_prompt"]);
  await page.click('.wf-step >> nth=1 >> button[title="Move up"]');
  await page.click('.wf-step >> nth=0 >> button[title="Move down"]');
  assert.deepEqual(await stepKinds(page), ["push_integration", "run_prompt"]);
  await page.selectOption('select[aria-label="Trigger"]', "deleted");
  await page.waitForSelector(`.wf-danger:text-is("${WARNING}")`);
  assert.equal(await page.isDisabled('.wf-editor__actions button:has-text("Save")'), true);
  await page.click('button:has-text("+ step")');
  assert.deepEqual(await page.$$eval(".wf-steps__add button", (b) => b.map((e) => e.textContent)), ["Send to integration"]);
  await page.selectOption('select[aria-label="Trigger"]', "finalized");
  assert.equal(await page.isDisabled('.wf-editor__actions button:has-text("Save")'), false);
  assert.equal(await page.$(`.wf-danger:text-is("${WARNING}")`), null);
  await page.click('.wf-editor__actions button:has-text("Save")');
  await page.waitForSelector(".wf-row");
  const moved = (await pageInvoke(page, "workflows_list"))[1][0];
  assert.deepEqual(moved.actions.map((a) => a.type), ["push_integration", "run_prompt"]);
  assert.equal(moved.created_at_unix_seconds, created_at_unix_seconds);

  // "Enabled" off moves it to Inactive.
  await page.click('.wf-row input[type=checkbox]');
  await page.waitForSelector("[data-list=inactive] .wf-row");
  assert.equal(await page.textContent("[data-list=active]"), "None.");
  assert.equal((await pageInvoke(page, "workflows_list"))[1][0].enabled, false);

  // A deleted tag shows "missing tag" with no control; with no destination left a send step says so.
  assert.equal((await pageInvoke(page, "delete_tag", { id: tag.id, force: true }))[0], 200);
  assert.equal((await pageInvoke(page, "delete_integration", { id: dest.id }))[0], 200);
  // The window's tag store learns of the deletion when the page loads again.
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await openWorkflows(page);
  await page.click('.wf-row button:has-text("Edit")');
  assert.equal(await page.textContent(".wf-leaf[data-kind=tag]"), "tag ismissing tag");
  assert.equal(await page.$$eval(".wf-leaf[data-kind=tag] input, .wf-leaf[data-kind=tag] button", (e) => e.length), 0);
  assert.ok((await page.textContent(".wf-step[data-kind=push_integration]")).includes(NO_DESTINATIONS));
  await page.click('.wf-editor__actions button:has-text("Cancel")');

  // A 5,000-character name lists like any other.
  const long = "N".repeat(5000);
  await page.click('button:has-text("New workflow")');
  await page.fill('input[placeholder="e.g. Client A design specs"]', long);
  await page.click('button:has-text("+ step")');
  await page.click('.wf-steps__add button:has-text("Send to integration")');
  await page.click('.wf-editor__actions button:has-text("Save")');
  await page.waitForSelector("[data-list=active] .wf-row");
  assert.equal(await page.textContent("[data-list=active] .wf-row__name"), long);

  // Delete asks first; Cancel keeps it, OK removes it.
  await page.click('[data-list=inactive] .wf-row button:has-text("Delete")');
  await page.waitForSelector('.modal__title:text-is("Delete \\"Client specs\\"?")');
  assert.equal(await page.textContent(".modal__body"), "The workflow is removed; past runs stay in History.");
  await page.click('.modal button:has-text("Cancel")');
  assert.equal((await pageInvoke(page, "workflows_list"))[1].length, 2);
  await page.click('[data-list=inactive] .wf-row button:has-text("Delete")');
  await page.click('.modal button:has-text("OK")');
  await page.waitForFunction(() => document.querySelector("[data-list=inactive]")?.textContent === "None.");
  assert.deepEqual((await pageInvoke(page, "workflows_list"))[1].map((w) => w.name), [long]);
});

// The analyzer and the Prompts settings in chromium against `tamsu-dev ui serve`, with analyses answered
// by the fake provider.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { endProcess, readyProfile } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { fakeProvider, useProvider } from "../provider.mjs";
import { meeting, nowUnix } from "../sessions.mjs";

const ANALYSIS = { exec_summary: "The pilot is on track.", sections: [{ heading: "Risks", bullets: true, content: ["Sync in the basement ward"] }], action_items: [] };
const REPLY = [{ method: "POST", path: "/v1/chat/completions", replies: [{ status: 200, body: { choices: [{ message: { content: JSON.stringify(ANALYSIS) } }] } }] }];

const goto = async (page, key) => {
  await page.click(`.rail .nav-item[data-key=${key}]`);
  await page.waitForSelector(`[data-route=${key}]`);
};
const options = (page, label) => page.$$eval(`select[aria-label=${label}] option`, (els) => els.map((o) => [o.value, o.textContent]));
const runs = (page) => {
  const seen = [];
  page.on("request", (r) => r.url().includes("/ipc/run_analysis") && seen.push(JSON.parse(r.postData()).req));
  return seen;
};
const settingsOf = (p) => JSON.parse(readFileSync(join(p.dir, "settings.json"), "utf8"));

flow("analyzer: transcribed meetings newest first, ad hoc runs and is kept, a built-in edit is sent and guarded, Save as… selects the new prompt", async (ctx, p) => {
  const fake = await fakeProvider(p, REPLY, 0);
  try {
    readyProfile(p);
    meeting(p, "older", "the budget was approved", { title: "Older" });
    meeting(p, "newer", "the pilot ships in March", { title: "Newer" });
    p.command("session_meta_update", { req: { session_id: "older", created_at_unix_seconds: nowUnix() - 7200 } });
    p.command("session_meta_update", { req: { session_id: "newer", created_at_unix_seconds: nowUnix() - 3600 } });
    p.command("create_note_session", { req: { title: "Notes only", notes_md: "no transcript", tag_ids: [] } });
    useProvider(p, fake.baseUrl);
    await p.serve();
    const page = await openPage(ctx, p);
    const sent = runs(page);
    await goto(page, "analyzer");
    await page.waitForSelector("select[aria-label=Meeting] option", { state: "attached" });
    assert.deepEqual((await options(page, "Meeting")).map(([v]) => v), ["newer", "older"]);
    const topics = await options(page, "Topic");
    assert.deepEqual(topics.slice(-4).map(([v]) => v), ["builtin:tamsu", "builtin:zoom", "builtin:otter", "adhoc"]);
    assert.equal(topics.at(-1)[1], "Ad Hoc…");

    // Ad hoc: blank is refused, a directive runs and its result is stored with the meeting.
    await page.selectOption("select[aria-label=Topic]", "adhoc");
    await page.fill("textarea", "   ");
    await page.click("button:has-text('Run Analysis')");
    await page.waitForSelector(".analyzer-view__error");
    assert.equal(await page.textContent(".analyzer-view__error"), "Describe what this analysis should produce.");
    assert.equal(sent.length, 0);
    await page.fill("textarea", "List the risks.");
    await page.click("button:has-text('Run Analysis')");
    await page.waitForSelector(".analyzer-result");
    assert.deepEqual(sent, [{ session_id: "newer", directive_md: "List the risks." }]);
    assert.equal(await page.textContent(".analyzer-result h3"), "Result");
    const meta = await page.textContent(".analyzer-result__meta");
    assert.match(meta, / · [A-Z][a-z]{2} \d{1,2}, \d{1,2}:\d{2}/);
    assert.match(await page.textContent(".analyzer-result__box"), /The pilot is on track\./);

    // The same meeting and prompt again: the stored result, without a run.
    await page.selectOption("select[aria-label=Meeting]", "older");
    await page.waitForSelector(".analyzer-result", { state: "detached" });
    await page.selectOption("select[aria-label=Meeting]", "newer");
    await page.waitForSelector(".analyzer-result");
    assert.equal(await page.textContent(".analyzer-result__meta"), meta);
    assert.equal(sent.length, 1);

    // A built-in prompt's edit: sent as its text, no "Save changes", and leaving asks.
    await page.selectOption("select[aria-label=Topic]", "builtin:pm");
    const stored = await page.inputValue("textarea");
    assert.ok(stored.length > 40);
    await page.fill("textarea", stored + " Mention the budget.");
    assert.equal(await page.locator("button:has-text('Save changes')").count(), 0);
    const ran = page.waitForResponse((r) => r.url().includes("/ipc/run_analysis"));
    await page.click("button:has-text('Run Analysis')");
    assert.deepEqual(JSON.parse((await ran).request().postData()).req, { session_id: "newer", directive_md: stored + " Mention the budget." });
    await page.click(".rail .nav-item[data-key=library]");
    await page.waitForSelector(".modal:has-text('Discard unsaved prompt edits?')");
    assert.match(await page.textContent(".modal"), /You edited this prompt but did not save it\./);
    await page.click(".modal button:has-text('Cancel')");
    assert.equal(await page.locator("[data-route=analyzer]").count(), 1);

    // The exact stored text again: no guard.
    await page.fill("textarea", stored);
    await goto(page, "library");
    await goto(page, "analyzer");

    // Save as… keeps the text as a prompt of one's own and selects it.
    await page.waitForSelector("select[aria-label=Topic] option", { state: "attached" });
    await page.fill("textarea", "Did we agree a ship date?");
    await page.click("button:has-text('Save as…')");
    await page.fill(".save-as-row input", " Ship date check ");
    await page.press(".save-as-row input", "Enter");
    await page.waitForFunction(() => document.querySelector("select[aria-label=Topic]").selectedOptions[0]?.textContent === "Ship date check");
    const own = p.command("list_prompts").find((x) => x.name === "Ship date check");
    assert.equal(own.directive_md, "Did we agree a ship date?");
    assert.equal(await page.inputValue("select[aria-label=Topic]"), own.id);
    assert.equal(await page.locator("button:has-text('Save changes')").count(), 1);
    assert.ok(await page.locator("button:has-text('Save changes')").isDisabled());

    // The last prompt, deleted elsewhere, falls back to the first offered.
    p.command("delete_prompt", { id: own.id });
    await goto(page, "library");
    await goto(page, "analyzer");
    await page.waitForFunction(() => document.querySelectorAll("select[aria-label=Topic] option").length > 1);
    const first = (await options(page, "Topic"))[0][0];
    await page.waitForFunction((v) => document.querySelector("select[aria-label=Topic]").value === v, first);
  } finally {
    await endProcess(fake.child, 5000);
  }
});

flow("analyzer: with no transcribed meeting Run is disabled and says so", async (ctx, p) => {
  readyProfile(p);
  p.command("create_note_session", { req: { title: "Notes only", notes_md: "no transcript", tag_ids: [] } });
  await p.serve();
  const page = await openPage(ctx, p);
  await goto(page, "analyzer");
  await page.waitForSelector(".analyzer-view__empty");
  assert.equal(await page.textContent(".analyzer-view__empty"), "No meetings with a transcript yet. Record one, then come back.");
  assert.ok(await page.locator("button:has-text('Run Analysis')").isDisabled());
});

flow("prompts settings: the Summarizer's 40 characters, built-in prompts kept through Save as…, the default, deleting it, the discard question and the examples", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.click('.settings-tab:text-is("Prompts")');
  const section = ".settings-section[data-section=Prompts]";
  await page.waitForSelector(`${section} select[aria-label=Prompt] option`, { state: "attached" });
  const selectedText = () => page.$eval(`${section} select[aria-label=Prompt]`, (s) => s.selectedOptions[0].textContent);
  assert.equal(await selectedText(), "Tamsu Summarizer · default");
  assert.equal(await page.locator(`${section} button:has-text('Default for summaries')`).count(), 0);

  // 39 characters after trimming are refused; 40 save.
  await page.fill(`${section} textarea`, `  ${"a".repeat(39)}  `);
  await page.click(`${section} button:text-is('Save')`);
  await page.waitForSelector(".prompts-section__error");
  assert.equal(await page.textContent(".prompts-section__error"), "The Summarizer prompt must be at least 40 characters — it drives every summary.");
  assert.notEqual(p.command("list_prompts").find((x) => x.id === "builtin:tamsu").directive_md.trim(), "a".repeat(39));
  await page.fill(`${section} textarea`, "b".repeat(40));
  const saved = page.waitForResponse((r) => r.url().includes("/ipc/save_prompt"));
  await page.click(`${section} button:text-is('Save')`);
  await saved;
  await page.waitForSelector(".prompts-section__error", { state: "detached" });
  assert.equal(p.command("list_prompts").find((x) => x.id === "builtin:tamsu").directive_md, "b".repeat(40));

  // Every built-in prompt shows its example; those but the Summarizer have no Save and no Delete.
  const builtins = p.command("list_prompts").filter((x) => x.builtin);
  assert.equal(builtins.length, 6);
  for (const b of builtins) {
    await page.selectOption(`${section} select[aria-label=Prompt]`, b.id);
    await page.waitForFunction((name) => document.querySelector(".prompts-section input[aria-label=Name]").value === name, b.name);
    assert.ok((await page.textContent(".prompts-section__example")).length > 200, b.id);
    if (b.id === "builtin:tamsu") continue;
    assert.equal(await page.locator(`${section} button:text-is('Save')`).count(), 0, b.id);
    assert.equal(await page.locator(`${section} button:text-is('Delete')`).count(), 0, b.id);
  }

  // A built-in directive edited and kept under a name of one's own.
  await page.selectOption(`${section} select[aria-label=Prompt]`, "builtin:pm");
  await page.fill(`${section} textarea`, "Coach me on closing loops.");
  await page.click(`${section} button:has-text('Save as…')`);
  await page.fill(".save-as-row input", "My coaching");
  await page.press(".save-as-row input", "Enter");
  await page.waitForFunction(() => document.querySelector(".prompts-section select").selectedOptions[0]?.textContent === "My coaching");
  const mine = p.command("list_prompts").find((x) => x.name === "My coaching");
  assert.equal(mine.directive_md, "Coach me on closing loops.");
  assert.notEqual(p.command("list_prompts").find((x) => x.id === "builtin:pm").directive_md, "Coach me on closing loops.");

  // Default for summaries: stored, and the mark moves.
  await page.click(`${section} button:has-text('Default for summaries')`);
  await page.waitForFunction(() => document.querySelector(".prompts-section select").selectedOptions[0]?.textContent === "My coaching · default");
  assert.equal(settingsOf(p).default_summary_prompt_id, mine.id);
  assert.equal(await page.$eval(`${section} option[value="builtin:tamsu"]`, (o) => o.textContent), "Tamsu Summarizer");

  // A renamed prompt of one's own asks before another is chosen.
  await page.fill(`${section} input[aria-label=Name]`, "Renamed");
  await page.selectOption(`${section} select[aria-label=Prompt]`, "builtin:zoom");
  await page.waitForSelector(".modal:has-text('Discard unsaved changes?')");
  await page.click(".modal button:has-text('Cancel')");
  assert.equal(await page.inputValue(`${section} input[aria-label=Name]`), "Renamed");
  assert.equal(await page.inputValue(`${section} select[aria-label=Prompt]`), mine.id);
  await page.fill(`${section} input[aria-label=Name]`, "My coaching");

  // Deleting the default prompt makes the Summarizer the default and selects it.
  await page.click(`${section} button:text-is('Delete')`);
  await page.waitForSelector('.modal:has-text("\\"My coaching\\" will be removed.")');
  await page.click(".modal button:has-text('Delete')");
  await page.waitForFunction(() => document.querySelector(".prompts-section select").selectedOptions[0]?.textContent === "Tamsu Summarizer · default");
  assert.equal(settingsOf(p).default_summary_prompt_id, "builtin:tamsu");
  assert.equal(p.command("list_prompts").some((x) => x.id === mine.id), false);
});

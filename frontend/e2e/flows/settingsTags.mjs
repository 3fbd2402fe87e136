// The Tags section: the list with its use lines, a new tag selected after saving, and the two-stage
// delete of a tag that meetings still bear.
import assert from "node:assert/strict";
import { readyProfile, until } from "../harness.mjs";
import { flow, openPage, openSettingsAt } from "../lib.mjs";

flow("tags: use lines, a new tag updated by a second Save, the confirmation gone after 3 s, detach and delete", async (ctx, p) => {
  readyProfile(p);
  const client = p.command("create_tag", { req: { name: "Client", color_hex: "#abcdef", prompt_md: "Lead with decisions." } });
  const ids = ["One", "Two", "Three"].map((title) => p.command("create_note_session", { req: { title, notes_md: "n", tag_ids: [] } }));
  assert.equal(new Set(ids).size, 3);
  for (const id of ids) p.command("session_assign_tags", { sessionId: id, tagIds: [client.id] });
  await p.serve();
  const page = await openPage(ctx, p);
  await openSettingsAt(page, "Tags");
  await page.waitForSelector(`.option-row[data-tag="${client.id}"]`);
  assert.equal(await page.textContent(`.option-row[data-tag="${client.id}"] .tags-editor__use`), "3 sessions · prompt");

  const save = '.tags-editor__form button:has-text("Save")';
  await page.fill(".tags-editor__input", "   ");
  assert.equal(await page.isDisabled(save), true);
  await page.fill(".tags-editor__input", "  Weekly  ");
  await page.click(save);
  await page.waitForSelector('.tags-editor__message:text-is("✓ Tag \\"Weekly\\" created.")');
  const weekly = p.command("list_tags").find((t) => t.name === "Weekly");
  assert.ok(weekly);
  assert.equal(await page.getAttribute(".option-row.is-on", "data-tag"), weekly.id);
  assert.equal(await page.textContent(`.option-row[data-tag="${weekly.id}"] .tags-editor__use`), "0 sessions · no prompt");
  await page.fill(".tags-editor__prompt", "Keep it short.");
  await page.click(save);
  await page.waitForSelector('.tags-editor__message:text-is("✓ Tag \\"Weekly\\" saved.")');
  const tags = p.command("list_tags");
  assert.equal(tags.filter((t) => t.name === "Weekly").length, 1);
  assert.equal(tags.find((t) => t.id === weekly.id).prompt_md, "Keep it short.");
  // The line clears itself.
  await page.waitForSelector(".tags-editor__message", { state: "detached", timeout: 10_000 });

  await page.click(`.option-row[data-tag="${client.id}"]`);
  await page.click('.tags-editor__form button:has-text("Delete tag")');
  await page.waitForSelector('.modal:has-text("Delete tag \\"Client\\"?")');
  assert.match(await page.textContent(".modal"), /It can't be undone\. 3 sessions reference this tag and will need to be detached first\./);
  await page.click('.modal button:has-text("Delete tag")');
  await page.waitForSelector('.modal:has-text("Detach and delete?")');
  assert.match(await page.textContent(".modal"), /3 sessions still reference this tag\./);
  await page.click('.modal button:has-text("Detach & delete")');
  await page.waitForSelector(".modal", { state: "detached" });
  await until(async () => (await page.$(`.option-row[data-tag="${client.id}"]`)) === null, "the tag gone from the list");
  assert.equal(p.command("list_tags").find((t) => t.id === client.id), undefined);
  for (const id of ids) assert.deepEqual(p.command("session_meta_get", { sessionId: id }).tag_ids ?? [], []);
});

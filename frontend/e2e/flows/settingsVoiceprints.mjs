// The Voiceprints section: the diarizer select before and after its status, stored for this machine;
// the rows sorted ignoring case and accents, rename and delete as sent, and a rematch over the library.
import assert from "node:assert/strict";
import { readyProfile, until } from "../harness.mjs";
import { flow, holdAnswers, openPage, openSettingsAt } from "../lib.mjs";

// Rows as the list answers them; the vault's own enrolment needs a diarized meeting (the speakers flows).
const ROWS = [
  { id: "v1", display_name: "zoe", email: null, session_count: 1, sample_count: 2 },
  { id: "v2", display_name: "Émile", email: "emile@example.invalid", session_count: 3, sample_count: 4 },
  { id: "v3", display_name: "bob", email: null, session_count: 0, sample_count: 1 },
  { id: "v4", display_name: "Alice", email: null, session_count: 2, sample_count: 1 },
];

flow("voiceprints: k-means until the status answers, voxseg stored for this machine, sorted rows, rename and delete as sent, rematch", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openPage(ctx, p);
  const releaseStatus = await holdAnswers(page, "diarizer_status");
  await page.route("**/ipc/list_voiceprints", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(ROWS) }));
  const sent = [];
  await page.route(/\/ipc\/(rename|delete)_voiceprint$/, (route) => {
    sent.push([route.request().url().split("/ipc/")[1], JSON.parse(route.request().postData())]);
    return route.fulfill({ status: 200, contentType: "application/json", body: "null" });
  });

  await openSettingsAt(page, "Voiceprints");
  await page.waitForSelector(".voiceprints__table");
  assert.equal(await page.$eval(".voiceprints__choice", (s) => s.options[s.selectedIndex].textContent), "k-means");
  assert.equal(await page.isDisabled(".voiceprints__choice"), true);
  releaseStatus();
  await page.waitForSelector(".voiceprints__choice:not([disabled])");
  assert.match(await page.textContent(".voiceprints__diarizer"), /Saved for .+ only — each machine picks what its hardware can run\./);

  assert.deepEqual(await page.$$eval(".voiceprints__name", (c) => c.map((e) => e.textContent)), ["Alice", "bob", "Émile", "zoe"]);

  await page.click('[data-voiceprint=v2] button:has-text("Rename")');
  await page.fill(".voiceprint-rename__name", "Émile Zola");
  await page.fill(".voiceprint-rename__email", "   ");
  await page.click('.voiceprint-rename button:has-text("Save")');
  await page.waitForSelector(".voiceprint-rename", { state: "detached" });
  assert.deepEqual(sent.at(-1), ["rename_voiceprint", { req: { id: "v2", display_name: "Émile Zola", email: null } }]);

  await page.click('[data-voiceprint=v3] button:has-text("Delete")');
  await page.waitForSelector('.modal:has-text("Delete voiceprint for bob?")');
  assert.match(await page.textContent(".modal"), /Future meetings won't auto-label this person\./);
  await page.click('.modal button:has-text("Cancel")');
  assert.equal(sent.length, 1);
  await page.click('[data-voiceprint=v3] button:has-text("Delete")');
  await page.click('.modal button:has-text("Delete")');
  await until(() => sent.length === 2, "the delete sent");
  assert.deepEqual(sent.at(-1), ["delete_voiceprint", { id: "v3" }]);

  await page.click('button:has-text("Rematch all sessions")');
  await page.waitForSelector('.voiceprints__message:text-is("Scanned 0 sessions, labelled 0 new speakers.")');

  await page.selectOption(".voiceprints__choice", "voxseg");
  await until(() => p.command("diarizer_status").choice === "voxseg", "voxseg stored");
  assert.equal(p.command("machine_settings").settings.diarizer, "voxseg");
  assert.notEqual(p.command("read_settings").diarizer, "voxseg");
});

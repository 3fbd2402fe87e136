// The transcript view and the notes editor in chromium, on a fixture page against `tamsu-dev ui serve`.
import assert from "node:assert/strict";
import { readyProfile } from "../harness.mjs";
import { flow } from "../lib.mjs";
import { openFixturePage } from "../fixturePages.mjs";

const openFixture = (ctx, p, query) => openFixturePage(ctx, p, "transcript", query);

flow("a 3,000-turn transcript draws a window of turns, and the find bar reaches the last one", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openFixture(ctx, p, "turns=3000");
  await page.waitForSelector(".transcript-list .turn");
  const drawn = await page.$$eval(".transcript-list .turn", (els) => els.length);
  assert.ok(drawn > 0 && drawn < 200, `drawn turns: ${drawn}`);
  const first = await page.$eval(".transcript-list .turn", (t) => ({
    text: t.textContent,
    badge: t.querySelector(".who-side-badge")?.textContent,
    tinted: t.classList.contains("turn--tinted"),
    title: t.getAttribute("title"),
  }));
  assert.ok(first.text.includes("turn 0"));
  assert.equal(first.badge, "Room");
  assert.equal(first.tinted, true);
  assert.equal(first.title, "Jump to 00:00:00");

  // Ctrl+F opens the bar; Enter brings the last turn into view and the page selects the words in it.
  await page.keyboard.press("Control+f");
  await page.waitForSelector(".findbar__input");
  await page.fill(".findbar__input", "NEEDLE");
  await page.press(".findbar__input", "Enter");
  await page.waitForFunction(() => (window.getSelection()?.toString() ?? "").toLowerCase() === "needle");
  const hit = await page.evaluate(() => {
    const node = window.getSelection()?.anchorNode;
    const turn = node?.parentElement?.closest(".turn");
    const list = document.querySelector(".transcript-list").getBoundingClientRect();
    const r = turn.getBoundingClientRect();
    return { text: turn.textContent, visible: r.top >= list.top - 1 && r.bottom <= list.bottom + 1 };
  });
  assert.ok(hit.text.includes("the needle we looked for"), hit.text);
  assert.equal(hit.visible, true);
});

flow("notes: typed text lands in the Markdown and a table survives the edit", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openFixture(ctx, p, "notes=1");
  await page.waitForSelector(".md-editor table");
  await page.click(".md-editor .ProseMirror > p");
  await page.keyboard.press("End");
  await page.keyboard.type(" and more");
  await page.waitForFunction(() => (window.notesValue ?? "").includes("start and more"));
  const md = await page.evaluate(() => window.notesValue);
  assert.ok(md.startsWith("| a | b |\n| --- | --- |\n| 1 | 2 |"), md);
  // Links never navigate the page.
  await page.keyboard.type(" https://example.org ");
  await page.waitForSelector(".md-editor a[href='https://example.org']");
  const before = page.url();
  await page.click(".md-editor a");
  assert.equal(page.url(), before);
});

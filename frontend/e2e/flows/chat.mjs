// The meeting chat of a finished meeting against the loopback provider: a streamed answer, a failing
// one rolled back, Shift+Enter, and the empty thread again after the chat is deleted.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { endProcess, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { fakeProvider, useProvider } from "../provider.mjs";
import { sessionDir } from "../sessions.mjs";

const PIECES = ["We ", "decided ", "to **ship** ", "on Friday."];

/** Notes, in the page, whether "Thinking…" showed before the first piece of the answer. */
const watchThinking = (page) =>
  page.evaluate(() => {
    const seen = (window.__chat = { thinking: false, beforeFirst: null });
    new MutationObserver(() => {
      if (document.querySelector(".meeting-chat__thinking")) seen.thinking = true;
      if (seen.beforeFirst === null && document.querySelector(".meeting-chat__bubble--assistant")) seen.beforeFirst = seen.thinking;
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });

const bubbles = (page) => page.$$eval(".meeting-chat__bubble", (els) => els.map((e) => [e.classList.contains("meeting-chat__bubble--user") ? "user" : "assistant", e.textContent]));

flow("chat tab: a streamed answer, a failing provider rolled back, Shift+Enter, and Delete chat", async (ctx, p) => {
  const fake = await fakeProvider(
    p,
    [{ method: "POST", path: "/v1/chat/completions", replies: [{ stream: PIECES }, { status: 500, body: { error: { message: "overloaded" } } }] }],
    60,
  );
  try {
    readyProfile(p);
    useProvider(p, fake.baseUrl);
    const id = p.command("create_note_session", { req: { title: "Launch sync", notes_md: "We ship on Friday.", tag_ids: [] } });
    await p.serve();
    const page = await openPage(ctx, p);
    await page.waitForSelector(`.session-view[data-session="${id}"]`);
    await page.click("button[role=tab]:has-text('Chat')");
    await page.waitForSelector(".meeting-chat__empty");
    assert.equal(
      await page.textContent(".meeting-chat__empty"),
      "Ask about this meeting — e.g. “what did we decide?”, “summarize the last few minutes”, “what action items came up?”.",
    );

    await watchThinking(page);
    await page.fill(".meeting-chat__input", "What did we decide?");
    await page.press(".meeting-chat__input", "Shift+Enter");
    assert.equal(fake.requests().length, 0, "Shift+Enter sends nothing");
    assert.equal(await page.inputValue(".meeting-chat__input"), "What did we decide?");
    await page.press(".meeting-chat__input", "Enter");
    await page.waitForFunction(() => document.querySelector(".meeting-chat__bubble--assistant")?.textContent === "We decided to ship on Friday.");
    await page.waitForSelector(".meeting-chat__input:not([disabled])");
    assert.deepEqual(await page.evaluate(() => window.__chat), { thinking: true, beforeFirst: true });
    assert.equal(await page.textContent(".meeting-chat__bubble--assistant strong"), "ship", "the answer is Markdown");
    const stored = JSON.parse(readFileSync(join(sessionDir(p, id), "call-chat.json"), "utf8"));
    assert.deepEqual(
      stored.messages.map((m) => [m.role, m.content]),
      [
        ["user", "What did we decide?"],
        ["assistant", PIECES.join("")],
      ],
    );

    // The provider fails: the thread is as before, the question back in the field, the error shown.
    const before = await bubbles(page);
    await page.fill(".meeting-chat__input", "And who owns it?");
    await page.click(".meeting-chat__row button:has-text('Send')");
    await page.waitForSelector(".meeting-chat__error");
    assert.deepEqual(await bubbles(page), before);
    assert.equal(await page.inputValue(".meeting-chat__input"), "And who owns it?");
    assert.ok((await page.textContent(".meeting-chat__error")).length > 0);
    assert.equal(fake.requests().length, 2);

    await page.click(".action-menu__btn");
    await page.click(".action-menu__item:has-text('Delete chat')");
    await page.waitForSelector(".modal__title:has-text('Delete this chat?')");
    await page.click(".modal .btn--danger-confirm");
    await page.waitForSelector(".meeting-chat__empty");
    assert.deepEqual(await bubbles(page), []);
    await until(() => {
      try {
        return JSON.parse(readFileSync(join(sessionDir(p, id), "call-chat.json"), "utf8")).messages.length === 0;
      } catch {
        return true;
      }
    }, "the stored chat deleted");
  } finally {
    await endProcess(fake.child, 5000);
  }
});

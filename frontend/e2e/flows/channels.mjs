// Streamed answers in chromium through the bridge: two meeting chats at once from two pages, each
// page's channel joining exactly its own reply, nothing for a page that asked nothing, and a call
// without a channel getting the whole reply.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { emitFrom, endProcess, readyProfile, until } from "../harness.mjs";
import { flow } from "../lib.mjs";
import { routeFixture } from "../fixturePages.mjs";
import { fakeProvider, useProvider } from "../provider.mjs";

const FIRST = ["Alpha ", "beta ", "gamma ", "delta."];
const SECOND = ["One ", "two ", "three ", "four ", "five."];

async function openFixture(ctx, p, label) {
  const url = await routeFixture(ctx, p, "channels");
  const page = await ctx.newPage();
  page.on("pageerror", (e) => console.error(`[${label}] page error:`, e.message));
  await page.goto(url("", label));
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  return page;
}

const channelFrames = (page) => page.evaluate(() => window.rawFrames.filter((f) => JSON.parse(f).event.startsWith("channel:")));

flow("two chats at once each reach only their own page's channel", async (ctx, p) => {
  const script = [
    {
      method: "POST",
      path: "/v1/chat/completions",
      replies: [{ stream: FIRST }, { stream: SECOND }, { status: 200, body: { choices: [{ message: { content: "Whole reply." } }] } }],
    },
  ];
  const fake = await fakeProvider(p, script, 20);
  try {
    readyProfile(p, "machine");
    useProvider(p, fake.baseUrl);
    for (const [id, words] of [["s1", "Ship it."], ["s2", "Look again."]]) {
      mkdirSync(join(p.dir, "sessions", id), { recursive: true });
      writeFileSync(join(p.dir, "sessions", id, "transcript.md"), `\n# ${id}\n\n[00:00:01] **Me:** ${words}\n\n`);
    }
    await p.serve();
    const main = await openFixture(ctx, p, "main");
    const mini = await openFixture(ctx, p, "mini");
    const reminder = await openFixture(ctx, p, "reminder");
    await reminder.evaluate(() => window.openEvents());

    const [a, b] = await Promise.all([main.evaluate(() => window.ask("s1", true)), mini.evaluate(() => window.ask("s2", true))]);
    for (const log of [a, b]) {
      const pieces = log.filter((e) => "piece" in e).map((e) => e.piece);
      const last = log[log.length - 1];
      assert.ok(pieces.length > 1, JSON.stringify(log));
      assert.equal(pieces.join(""), last.answer, "a page's pieces join to its own reply");
      assert.equal(last.ended, true, "the end marker came before the answer");
    }
    assert.deepEqual([a.at(-1).answer, b.at(-1).answer].sort(), [FIRST.join(""), SECOND.join("")].sort());

    // A page that asked nothing got no frame of either chat, once its stream has caught up.
    await emitFrom(main, "library:changed", { kind: "updated", session_id: "probe" });
    await until(() => reminder.evaluate(() => window.rawFrames.some((f) => f.includes("probe"))), "the probe event on the idle page");
    assert.deepEqual(await channelFrames(reminder), []);

    // Without a channel: the whole reply in the answer, and no further frame for the asking page.
    const before = (await channelFrames(main)).length;
    assert.deepEqual(await main.evaluate(() => window.ask("s1", false)), [{ answer: "Whole reply.", ended: true }]);
    await emitFrom(main, "library:changed", { kind: "updated", session_id: "probe-2" });
    await until(() => main.evaluate(() => window.rawFrames.some((f) => f.includes("probe-2"))), "the second probe event");
    assert.equal((await channelFrames(main)).length, before);
  } finally {
    await endProcess(fake.child, 5000);
  }
});

// The recording notebook on a private sound server: the title, tags and notes reach the session as the
// user goes, an adopted recording shows them again, and the live chat sends each question only the
// captions that ended after the last answer.
import assert from "node:assert/strict";
import { endProcess, pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { fakeProvider, useProvider } from "../provider.mjs";
import { enterRecordView, installModels, snapshot, soundSetup } from "../recordingLib.mjs";

const meta = async (page, id) => (await pageInvoke(page, "session_meta_get", { sessionId: id }))[1];
const notes = async (page, id) => (await pageInvoke(page, "session_notes_load", { sessionId: id }))[1];

flow("notebook: title on leaving the field, the start form's tag removed and added again, notes saved when the view is left, then adopted again", async (ctx, p) => {
  const sound = await soundSetup(p);
  readyProfile(p);
  const client = p.command("create_tag", { req: { name: "Client", color_hex: "#1E8E3E" } });
  await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
  const main = await openPage(ctx, p);
  await enterRecordView(main);
  await main.fill(".rec-start__title", "");
  await main.click(".rec-start__tags .tag-combobox__input");
  await main.click(".rec-start__tags .tag-combobox__option:has-text('Client')");
  await main.waitForSelector(".rec-start__tags .tag-chip[data-tag=Client]");
  await main.click("button:has-text(\"Start recording\")");
  await main.waitForSelector(".notebook .notebook__rec");
  const { session_id: id } = await snapshot(main);
  assert.equal(await main.getAttribute(".notebook__title", "placeholder"), "Untitled meeting");

  await main.fill(".notebook__title", "Planning call");
  assert.equal((await meta(main, id)).title, null, "nothing is sent while typing");
  const committed = main.waitForRequest((r) => r.url().includes("/ipc/session_meta_update"));
  await main.locator(".notebook__title").blur();
  assert.deepEqual(JSON.parse((await committed).postData()), { req: { session_id: id, title: "Planning call" } });
  await until(async () => (await meta(main, id)).title === "Planning call", "the title in the manifest");

  // The start form's tag went with the start; the notebook removes it and adds it back.
  await main.waitForSelector(".notebook__tags .tag-chip[data-tag=Client]");
  assert.deepEqual((await meta(main, id)).tag_ids, [client.id]);
  await main.click(".notebook__tags .tag-chip[data-tag=Client] .tag-chip__x");
  await until(async () => (await meta(main, id)).tag_ids.length === 0, "the tag removed");
  await main.click(".notebook__tags .tag-combobox__input");
  await main.click(".notebook__tags .tag-combobox__option:has-text('Client')");
  await until(async () => (await meta(main, id)).tag_ids.length === 1, "the tag added again");

  // Typed and left at once: the pending save goes out as the view goes.
  await main.fill(".notebook__notes", "Ask about the budget");
  await main.click(".rail button:has-text(\"Settings\")");
  await main.waitForSelector(".main__body[data-route=settings]");
  await until(async () => (await notes(main, id)) === "Ask about the budget", "the notes saved");

  await main.click(".nav-item--record");
  await main.waitForSelector(".notebook .notebook__rec");
  await until(async () => (await main.inputValue(".notebook__title")) === "Planning call", "the adopted title");
  await main.waitForSelector(".notebook__tags .tag-chip[data-tag=Client]");
  assert.equal(await main.inputValue(".notebook__notes"), "Ask about the budget");

  await main.click("button:has-text(\"Discard\")");
  await main.click(".modal .btn--danger-confirm");
  await main.waitForSelector(".main__body[data-route=library]");
});

flow("notebook: the live chat's second question carries only the captions that ended after the first answer", async (ctx, p) => {
  const fake = await fakeProvider(p, [{ method: "POST", path: "/v1/chat/completions", replies: [{ stream: ["Noted ", "one."] }, { stream: ["Noted ", "two."] }] }], 10);
  try {
    const sound = await soundSetup(p);
    readyProfile(p);
    installModels(p);
    useProvider(p, fake.baseUrl);
    await p.serve(["--server", sound.pulse.server, "--no-sweep"]);
    const main = await openPage(ctx, p);
    await enterRecordView(main);
    await main.click("button:has-text(\"Start recording\")");
    await main.waitForSelector(".notebook .notebook__rec");
    await main.click(".notebook__chat summary");
    await main.waitForSelector(".notebook__chat .meeting-chat__empty:has-text('as it happens')");

    const { pulse, speakers, mic } = sound;
    await pulse.play(mic.feed, pulse.speechWav("mic", "Please send the quarterly budget report to the finance team before Friday.", 1, 1));
    // A settled line (drawn at full strength), not a pending one.
    await main.waitForSelector(".notebook__transcript .turn.me[style*='opacity: 1']", { timeout: 90_000 });

    const ask = async (q) => {
      const sent = main.waitForRequest((r) => r.url().includes("/ipc/live_chat_send_stream"));
      await main.fill(".notebook__chat .meeting-chat__input", q);
      await main.press(".notebook__chat .meeting-chat__input", "Enter");
      const body = JSON.parse((await sent).postData()).req;
      await main.waitForSelector(".notebook__chat .meeting-chat__input:not([disabled])");
      return body;
    };
    const first = await ask("What was asked?");
    assert.match(first.transcript_tail, /^Me: /);
    await main.waitForFunction(() => document.querySelectorAll(".notebook__chat .meeting-chat__bubble--assistant").length === 1);

    await pulse.play(speakers, pulse.speechWav("out", "The weather in the mountains will be sunny tomorrow morning.", 1, 1));
    await main.waitForSelector(".notebook__transcript .turn.them[style*='opacity: 1']", { timeout: 90_000 });
    const second = await ask("And now?");
    assert.ok(second.tail_end_ms > first.tail_end_ms, JSON.stringify({ first, second }));
    assert.match(second.transcript_tail, /^Others: /m);
    for (const line of first.transcript_tail.split("\n")) assert.ok(!second.transcript_tail.split("\n").includes(line), `"${line}" sent twice`);
    // The provider got the new captions with the second question.
    const last = JSON.stringify(fake.requests().at(-1).body);
    for (const line of second.transcript_tail.split("\n").filter((l) => l.trim() !== "")) assert.ok(last.includes(JSON.stringify(line.slice(8)).slice(1, -1)), line);

    await main.click("button:has-text(\"Discard\")");
    await main.click(".modal .btn--danger-confirm");
    await main.waitForSelector(".main__body[data-route=library]");
  } finally {
    await endProcess(fake.child, 5000);
  }
});

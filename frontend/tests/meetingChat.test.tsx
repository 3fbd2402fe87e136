import { act } from "react";
import { describe, expect, it } from "vitest";
import { deliverEvent, installTransport } from "../src/api/bridge";
import { applySegment, resetLiveTranscript, transcriptSince, type Entry } from "../src/stores/liveTranscript";
import { appendPiece, rollBack, thinking, type ChatMessage } from "../src/views/chat/chatLogic";
import { MeetingChatPanel } from "../src/views/chat/MeetingChatPanel";
import { domHost } from "./domHost";
import { typeInto } from "./reactHost";

const u = (content: string): ChatMessage => ({ role: "user", content });
const a = (content: string): ChatMessage => ({ role: "assistant", content });
const turn = (track: string, text: string, end_ms: number, isInterim = false): Entry => ({ track, text, start_ms: 0, end_ms, isInterim });

describe("transcriptSince", () => {
  it.each([
    ["turns after the cursor, as Me/Others lines", [turn("mic", " hi ", 100), turn("system", "yo", 200)], 0, "Me: hi\nOthers: yo", 200],
    ["turns ending at or before the cursor are skipped", [turn("mic", "old", 100), turn("system", "new", 300)], 100, "Others: new", 300],
    ["markers are skipped", [{ marker: "pause", at: "00:00:01" }, { marker: "missed-speech", track: "mic", start_ms: 0, end_ms: 900 }, turn("mic", "x", 50)], 0, "Me: x", 50],
    ["interim turns are skipped and do not move the end", [turn("system", "partial", 900, true), turn("mic", "x", 50)], 0, "Me: x", 50],
    ["an empty turn moves the end without a line", [turn("system", "  ", 700), turn("mic", "x", 50)], 0, "Me: x", 700],
    ["nothing new: the cursor stands", [turn("mic", "x", 50)], 80, "", 80],
  ] as Array<[string, Entry[], number, string, number]>)("%s", (_, entries, cursor, text, endMs) =>
    expect(transcriptSince(entries, cursor)).toEqual({ text, endMs }),
  );
});

describe("chat thread steps", () => {
  it.each([
    ["a streamed answer and its question go", [u("q1"), a("a1"), u("q2"), a("par")], [u("q1"), a("a1")]],
    ["a question without any piece goes", [u("q1"), a("a1"), u("q2")], [u("q1"), a("a1")]],
    ["the first question of a thread", [u("q1")], []],
  ])("roll-back: %s", (_, before, after) => expect(rollBack(before)).toEqual(after));

  it("the first piece starts the assistant's bubble, later ones grow it", () => {
    const m1 = appendPiece([u("q")], "Hel");
    expect(m1).toEqual([u("q"), a("Hel")]);
    expect(appendPiece(m1, "lo")).toEqual([u("q"), a("Hello")]);
  });

  it.each([
    [true, [u("q")], true],
    [true, [u("q"), a("x")], false],
    [false, [u("q")], false],
  ])("answering %j over %j: Thinking… %j", (answering, messages, shown) => expect(thinking(answering, messages)).toBe(shown));
});

/** A back end whose `live_chat_send_stream` waits until the test settles it. */
function chatShell(thread: unknown) {
  const pending: { resolve: (r: Response) => void; args: any; sent: number }[] = [];
  const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });
  installTransport({
    label: "main",
    async post(name, body) {
      const args = JSON.parse(body as string);
      if (name === "live_chat_load") return json(thread);
      if (name !== "live_chat_send_stream") return json(1);
      return new Promise<Response>((resolve) => pending.push({ resolve, args, sent: 0 }));
    },
    startEvents() {},
  });
  return {
    pending,
    piece: (text: string) => {
      const p = pending[pending.length - 1];
      act(() => deliverEvent(`channel:${p.args.onToken}`, { index: p.sent++, message: text }));
    },
    answer: (v: unknown) => {
      const p = pending[pending.length - 1];
      deliverEvent(`channel:${p.args.onToken}`, { end: p.sent });
      p.resolve(json(v));
    },
    fail: (e: unknown) => pending[pending.length - 1].resolve(json(e, 400)),
  };
}

describe("MeetingChatPanel", () => {
  const { render, settle, $, host } = domHost();
  const bubbles = () => [...host().querySelectorAll(".meeting-chat__bubble")].map((b) => b.textContent);
  const input = () => $<HTMLInputElement>(".meeting-chat__input")!;
  const press = (key: string, shiftKey = false) =>
    act(() => input().dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true })));

  it("a failed question leaves the thread as before, the question back in the field and the error shown", async () => {
    const shell = chatShell({ messages: [u("first"), a("one")], transcript_cursor_ms: 500 });
    render(<MeetingChatPanel sessionId="s1" live={false} />);
    await settle();
    typeInto(input(), "  second?  ");
    press("Enter", true);
    await settle();
    expect(shell.pending).toHaveLength(0);
    press("Enter");
    await settle();
    expect(shell.pending[0].args.req).toEqual({ session_id: "s1", user_text: "second?", transcript_tail: "", tail_end_ms: 500 });
    expect($(".meeting-chat__thinking")!.textContent).toBe("Thinking…");
    shell.piece("Part");
    expect(bubbles()).toEqual(["first", "one", "second?", "Part"]);
    expect($(".meeting-chat__thinking")).toBeNull();
    shell.fail({ kind: "provider", code: null, message: "provider said no", friendly: null });
    await settle();
    await settle();
    expect(bubbles()).toEqual(["first", "one"]);
    expect(input().value).toBe("second?");
    expect($(".meeting-chat__error")!.textContent).toBe("provider said no");
    expect(input().disabled).toBe(false);
  });

  it("live: the second question sends only the captions that ended after the first answer's cursor", async () => {
    resetLiveTranscript("s1");
    applySegment({ track: "mic", kind: { type: "final", text: "early", start_ms: 0, end_ms: 1000 } });
    const shell = chatShell({ messages: [], transcript_cursor_ms: 0 });
    render(<MeetingChatPanel sessionId="s1" live />);
    await settle();
    expect($(".meeting-chat__empty")!.textContent).toMatch(/^Ask about this meeting as it happens — /);
    typeInto(input(), "q1");
    press("Enter");
    await settle();
    expect(shell.pending[0].args.req).toMatchObject({ transcript_tail: "Me: early", tail_end_ms: 1000 });
    shell.answer({ reply: "r1", chat: { messages: [u("q1"), a("r1")], transcript_cursor_ms: 1000 } });
    await settle();
    await settle();
    applySegment({ track: "system", kind: { type: "final", text: "later", start_ms: 1000, end_ms: 2000 } });
    typeInto(input(), "q2");
    press("Enter");
    await settle();
    expect(shell.pending[1].args.req).toMatchObject({ user_text: "q2", transcript_tail: "Others: later", tail_end_ms: 2000 });
  });
});

import { describe, expect, it } from "vitest";
import { parseMarkdown } from "../src/components/markdown";
import { normalizeZoom, stepZoom, zoomKey } from "../src/stores/zoom";
import { effectiveOrder, moveKey } from "../src/views/root/navOrder";
import { blockedKey } from "../src/views/guards";
import { Channel, deliverEvent, installTransport, invokeStream } from "../src/api/bridge";
import { anything } from "../src/api/shape";
import { menuMove } from "../src/components/useMenuKeys";
import { nextTagColor } from "../src/components/tags/tagColors";
import { answerScope, listedSources, wholeWordSnippet } from "../src/views/search/searchLogic";

describe("Markdown", () => {
  it("the five-line example", () => {
    expect(parseMarkdown("Intro\nmore text\n- a\n- b\n## Next")).toEqual([
      { kind: "p", inline: [{ kind: "text", text: "Intro more text" }] },
      { kind: "ul", items: [[{ kind: "text", text: "a" }], [{ kind: "text", text: "b" }]] },
      { kind: "h2", inline: [{ kind: "text", text: "Next" }] },
    ]);
  });

  it.each([
    ["#### four", [{ kind: "p", inline: [{ kind: "text", text: "#### four" }] }]],
    ["#no blank", [{ kind: "p", inline: [{ kind: "text", text: "#no blank" }] }]],
    ["### **bold** and _it_", [{ kind: "h3", inline: [{ kind: "strong", text: "bold" }, { kind: "text", text: " and " }, { kind: "em", text: "it" }] }]],
    ["a\r\n\r\nb", [{ kind: "p", inline: [{ kind: "text", text: "a" }] }, { kind: "p", inline: [{ kind: "text", text: "b" }] }]],
    ["<b>x</b>", [{ kind: "p", inline: [{ kind: "text", text: "<b>x</b>" }] }]],
  ])("%j", (md, blocks) => expect(parseMarkdown(md)).toEqual(blocks));
});

describe("zoom", () => {
  it.each([
    [1.05, 1.1],
    [0.3, 0.5],
    [2.5, 2.0],
    ["1.2", 1.0],
    [NaN, 1.0],
    [1.0, 1.0],
    [1.14, 1.1],
    [0.55, 0.6],
  ])("normalize(%s) = %s", (v, z) => expect(normalizeZoom(v)).toBe(z));

  it.each([
    [1.0, "in", 1.1],
    [1.0, "out", 0.9],
    [2.0, "in", 2.0],
    [0.5, "out", 0.5],
    [1.7, "reset", 1.0],
    [1.04, "in", 1.1],
  ] as const)("step(%s, %s) = %s", (v, dir, z) => expect(stepZoom(v, dir)).toBe(z));

  it.each([
    [{ key: "=", ctrlKey: true, metaKey: false }, false, "in"],
    [{ key: "+", ctrlKey: true, metaKey: false }, false, "in"],
    [{ key: "_", ctrlKey: true, metaKey: false }, false, "out"],
    [{ key: "0", ctrlKey: true, metaKey: false }, false, "reset"],
    [{ key: "0", ctrlKey: false, metaKey: false }, false, null],
    [{ key: "0", ctrlKey: true, metaKey: false }, true, null],
    [{ key: "0", ctrlKey: false, metaKey: true }, true, "reset"],
    [{ key: "9", ctrlKey: true, metaKey: false }, false, null],
  ])("%j mac=%s", (e, mac, dir) => expect(zoomKey(e, mac)).toBe(dir));
});

describe("rail order", () => {
  const DEFAULT = ["record", "library", "calendar", "search", "tasks", "analyzer", "history", "help"];
  it.each([
    [[], DEFAULT],
    [null, DEFAULT],
    [["history", "coaching", "record"], ["history", "analyzer", "record", "library", "calendar", "search", "tasks", "help"]],
    [["bogus", "help", "help"], ["help", "record", "library", "calendar", "search", "tasks", "analyzer", "history"]],
  ])("effective order of %j", (saved, order) => expect(effectiveOrder(saved)).toEqual(order));

  it.each([
    ["library", "search", ["record", "calendar", "search", "library", "tasks", "analyzer", "history", "help"]],
    ["search", "library", ["record", "search", "library", "calendar", "tasks", "analyzer", "history", "help"]],
    ["record", "help", ["library", "calendar", "search", "tasks", "analyzer", "history", "help", "record"]],
    ["search", "search", null],
    ["nope", "search", null],
  ])("moving %s onto %s", (dragged, target, order) => expect(moveKey(DEFAULT, dragged, target)).toEqual(order));
});

describe("page guards", () => {
  it.each([
    [{ key: "F12", ctrlKey: false, shiftKey: false }, true],
    [{ key: "F12", ctrlKey: true, shiftKey: true }, true],
    [{ key: "I", ctrlKey: true, shiftKey: true }, true],
    [{ key: "j", ctrlKey: true, shiftKey: true }, true],
    [{ key: "C", ctrlKey: true, shiftKey: true }, true],
    [{ key: "u", ctrlKey: true, shiftKey: false }, true],
    [{ key: "U", ctrlKey: true, shiftKey: true }, true],
    [{ key: "i", ctrlKey: true, shiftKey: false }, false],
    [{ key: "c", ctrlKey: true, shiftKey: false }, false],
    [{ key: "i", ctrlKey: false, shiftKey: true }, false],
    [{ key: "F11", ctrlKey: false, shiftKey: false }, false],
  ])("%j blocked: %s", (e, blocked) => expect(blockedKey(e)).toBe(blocked));
});

describe("stream channel", () => {
  it("holds early messages until the earlier ones arrive, and closes after the end marker", () => {
    const got: string[] = [];
    const ch = new Channel<string>((m) => got.push(m));
    ch.receive({ index: 2, message: "c" });
    ch.receive({ index: 0, message: "a" });
    expect(got).toEqual(["a"]);
    ch.receive({ end: 3 });
    expect(ch.closed).toBe(false);
    ch.receive({ index: 1, message: "b" });
    expect(got).toEqual(["a", "b", "c"]);
    expect(ch.closed).toBe(true);
    ch.receive({ index: 3, message: "late" });
    expect(got).toEqual(["a", "b", "c"]);
  });

  it("takes only frames; the channel travels as its id, and ids of two channels differ", () => {
    const got: string[] = [];
    const ch = new Channel<string>((m) => got.push(m));
    ch.receive("x");
    ch.receive({ index: 0, message: "y" });
    expect(got).toEqual(["y"]);
    expect(JSON.parse(JSON.stringify({ onToken: ch }))).toEqual({ onToken: ch.id });
    expect(new Channel<string>(() => undefined).id).not.toBe(ch.id);
  });
});

describe("streamed call", () => {
  it("each call's channel takes only the frames of its own id, and the answer waits for the end marker", async () => {
    const ids: number[] = [];
    const answers: ((r: Response) => void)[] = [];
    installTransport({
      label: "main",
      post: (_name, body) => {
        ids.push(JSON.parse(body as string).onToken);
        return new Promise<Response>((resolve) => answers.push(resolve));
      },
      startEvents() {},
    });
    const a: string[] = [];
    const b: string[] = [];
    let doneA = false;
    const first = invokeStream("live_chat_send_stream", {}, new Channel<string>((m) => a.push(m)), anything).then((v) => {
      doneA = true;
      return v;
    });
    const second = invokeStream("live_chat_send_stream", {}, new Channel<string>((m) => b.push(m)), anything);
    await new Promise((r) => setTimeout(r, 0));
    expect(ids).toHaveLength(2);
    deliverEvent(`channel:${ids[0]}`, { index: 0, message: "one" });
    deliverEvent(`channel:${ids[1]}`, { index: 0, message: "two" });
    deliverEvent(`channel:${ids[0]}`, { index: 1, message: "!" });
    deliverEvent("onToken", "broadcast");
    answers[0](new Response('"A"', { headers: { "Content-Type": "application/json" } }));
    await new Promise((r) => setTimeout(r, 0));
    expect(doneA).toBe(false);
    deliverEvent(`channel:${ids[0]}`, { end: 2 });
    expect(await first).toBe("A");
    deliverEvent(`channel:${ids[1]}`, { end: 1 });
    answers[1](new Response('"B"', { headers: { "Content-Type": "application/json" } }));
    expect(await second).toBe("B");
    expect(a).toEqual(["one", "!"]);
    expect(b).toEqual(["two"]);
    installTransport(null);
  });
});

describe("menu keys", () => {
  it.each([
    ["ArrowDown", -1, 3, 0],
    ["ArrowDown", 2, 3, 0],
    ["ArrowUp", 0, 3, 2],
    ["ArrowUp", -1, 3, 2],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["a", 0, 3, null],
    ["ArrowDown", -1, 0, null],
  ] as const)("%s from %i of %i goes to %s", (key, at, count, to) => {
    expect(menuMove(key, at, count)).toBe(to);
  });
});

describe("a new tag's colour", () => {
  it.each([
    [[], "#F2A900"],
    [["#f2a900"], "#FFC13B"],
    [["#F2A900", "#FFC13B", "#3B4B9B"], "#2E3D8C"],
    [["#F2A900", "#FFC13B", "#3B4B9B", "#2E3D8C", "#24262B", "#B23A2A", "#1E8E3E", "#6C6960"], "#F2A900"],
    [["#F2A900", "#F2A900", "#FFC13B", "#3B4B9B", "#2E3D8C", "#24262B", "#B23A2A", "#1E8E3E", "#6C6960"], "#FFC13B"],
    [["#123456"], "#F2A900"],
  ])("after %j: %s", (used, want) => expect(nextTagColor(used)).toBe(want));
});

describe("search texts", () => {
  it.each([
    ["…nday we met on the roof", "…we met on the roof"],
    ["we met on the roof of the build…", "we met on the roof of the…"],
    ["…**Monday** we met", "…**Monday** we met"],
    ["whole text", "whole text"],
  ])("%j reads %j", (raw, want) => expect(wholeWordSnippet(raw)).toBe(want));

  it("an answer's sources: every cited one, and the uncited ones that match well", () => {
    const cites = [{ score: 0.02 }, { score: 0.5 }, { score: 0.05 }];
    expect(listedSources(cites, "See [1].")).toEqual([cites[0], cites[1]]);
    expect(listedSources(cites, "No citations.")).toEqual([cites[1]]);
  });

  it.each([
    [1, 1, "searched 1 meeting, 1 passage"],
    [3, 12, "searched 3 meetings, 12 passages"],
  ])("%i meetings, %i passages", (m, n, want) => expect(answerScope(m, n)).toBe(want));
});

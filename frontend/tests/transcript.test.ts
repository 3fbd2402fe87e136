import { describe, expect, it } from "vitest";
import {
  excerpt,
  findTurn,
  focusTurn,
  mergeTurns,
  parseTranscriptMarkdown,
  speakerTint,
  stampSeconds,
  type TranscriptLine,
} from "../src/views/session/transcript";

describe("parseTranscriptMarkdown", () => {
  it.each<[string, TranscriptLine[]]>([
    ["[00:01:05] **Ana**: hello", [{ stamp: "00:01:05", speaker: "Ana", side: "them", text: "hello" }]],
    ["**Me**: ok", [{ stamp: null, speaker: "Me", side: "me", text: "ok" }]],
    ["[0:01:05] **Ana**: hi", [{ stamp: null, speaker: "[0", side: "them", text: "01:05] **Ana**: hi" }]],
    ["Note: remember", [{ stamp: null, speaker: "Note", side: "them", text: "remember" }]],
    ["just words", [{ stamp: null, speaker: null, side: null, text: "just words" }]],
    ["# Title\n\n_Transcribed by x_\n## Chunk 2\r\n[00:00:01]   **Ben**:   ", [{ stamp: "00:00:01", speaker: "Ben", side: "them", text: "" }]],
    ["  [00:00:02] Ana :  spaced  ", [{ stamp: "00:00:02", speaker: "Ana", side: "them", text: "spaced" }]],
  ])("%j", (md, want) => expect(parseTranscriptMarkdown(md)).toEqual(want));

  it("reads nothing from null", () => expect(parseTranscriptMarkdown(null)).toEqual([]));
});

describe("mergeTurns", () => {
  const md = (s: string) => mergeTurns(parseTranscriptMarkdown(s));
  it("joins consecutive lines of one speaker, keeping the first stamp", () =>
    expect(md("**Ana**: a\n[00:00:03] **Ana**: b")).toEqual([{ stamp: "00:00:03", speaker: "Ana", side: "them", text: "a b" }]));
  it("keeps Ana, Ben, Ana apart", () => expect(md("**Ana**: a\n**Ben**: b\n**Ana**: c").map((t) => t.speaker)).toEqual(["Ana", "Ben", "Ana"]));
  it("never merges plain lines", () => expect(md("x\ny")).toHaveLength(2));
});

describe("stamps and tints", () => {
  it.each([
    ["00:01:05", 65],
    ["01:00:00", 3600],
    ["aa:01:bb", 60],
  ])("%s is %i s", (s, n) => expect(stampSeconds(s)).toBe(n));

  it("Me and the nameless have no tint; others one of six, stable", () => {
    expect(speakerTint("Me")).toBeNull();
    expect(speakerTint("")).toBeNull();
    // "A" is 65: 65 mod 6 = 5.
    expect(speakerTint("A")).toBe("#EEE3D4");
    // "Ab": 65*31+98 = 2113, mod 6 = 1.
    expect(speakerTint("Ab")).toBe("#E5EDE2");
    expect(speakerTint("Ana")).toBe(speakerTint("Ana"));
  });

  it("a long name wraps at 32 bits", () => {
    const name = "x".repeat(40);
    let h = 0n;
    for (const c of name) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    const tints = ["#F1E5D8", "#E5EDE2", "#E1E6F0", "#EFE0E8", "#E6EDEC", "#EEE3D4"];
    expect(speakerTint(name)).toBe(tints[Number(h % 6n)]);
  });
});

describe("focus turn", () => {
  const turns = mergeTurns(parseTranscriptMarkdown("plain\n[00:00:10] **A**: alpha\n[00:00:20] **B**: Beta \"quoted\"\n[00:00:30] **A**: gamma"));
  it.each([
    [5_000, null, 1],
    [10_000, null, 1],
    [25_000, null, 2],
    [999_000, null, 3],
    [null, "BETA", 2],
    [null, "'gamma'", 3],
    [null, "nothing here", -1],
    [null, "  ", -1],
    [null, null, -1],
  ])("seek %j query %j → %i", (seek, q, want) => expect(focusTurn(turns, seek, q)).toBe(want));

  it("no stamped turn: no focus by seek", () => expect(focusTurn(parseTranscriptMarkdown("a\nb"), 1000, null)).toBe(-1));

  it("find walks forward and back, wrapping, ignoring case", () => {
    expect(findTurn(turns, "A", 1, false)).toBe(2);
    expect(findTurn(turns, "gamma", 3, false)).toBe(3);
    expect(findTurn(turns, "ALPHA", 3, true)).toBe(1);
    expect(findTurn(turns, "zzz", 0, false)).toBe(-1);
  });
});

describe("excerpt", () => {
  it("90 characters stay whole; 91 are cut to 90 and …", () => {
    expect(excerpt("a".repeat(90))).toBe("a".repeat(90));
    expect(excerpt("a".repeat(91))).toBe(`${"a".repeat(90)}…`);
  });
});

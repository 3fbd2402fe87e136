import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addPauseMarker, applySegment, liveTranscript, resetLiveTranscript, transcriptSince } from "../src/stores/liveTranscript";

const final = (track: string, text: string, start_ms: number, end_ms: number) => applySegment({ track, kind: { type: "final", text, start_ms, end_ms } });
const missed = (track: string, start_ms: number, end_ms: number) => applySegment({ track, kind: { type: "possible_missed_speech", start_ms, end_ms } });

beforeEach(() => resetLiveTranscript("s1"));

describe("merging finals", () => {
  it("two mic finals make one turn; the interim of that track clears", () => {
    applySegment({ track: "mic", kind: { type: "interim", text: "hel", start_ms: 0, end_ms: 500 } });
    expect(liveTranscript().interimMic?.text).toBe("hel");
    final("mic", " hello ", 0, 1000);
    final("mic", "there", 1200, 2000);
    expect(liveTranscript().finals).toEqual([{ track: "mic", text: "hello there", start_ms: 0, end_ms: 2000, isInterim: false }]);
    expect(liveTranscript().interimMic).toBeNull();
  });

  it("a system final between starts new turns", () => {
    final("mic", "a", 0, 1000);
    final("system", "b", 1000, 2000);
    final("mic", "c", 2000, 3000);
    expect(liveTranscript().finals.map((e) => ("text" in e ? e.text : e.marker))).toEqual(["a", "b", "c"]);
  });

  it("a final that arrives after a later one of the other track goes in at its time", () => {
    final("system", "first", 40000, 45000);
    final("mic", "late mic", 52000, 53000);
    final("system", "earlier system", 49000, 50000);
    final("mic", "and more", 53000, 54000);
    expect(liveTranscript().finals.map((e) => ("text" in e ? `${e.start_ms} ${e.text}` : e.marker))).toEqual([
      "40000 first earlier system",
      "52000 late mic and more",
    ]);
    final("mic", "early mic", 46000, 47000);
    expect(liveTranscript().finals.map((e) => ("text" in e ? `${e.start_ms} ${e.text}` : e.marker))).toEqual([
      "40000 first earlier system",
      "46000 early mic",
      "52000 late mic and more",
    ]);
  });

  it("a pause marker between keeps two mic finals apart", () => {
    final("mic", "before", 0, 1000);
    addPauseMarker("00:00:01");
    final("mic", "after", 5000, 6000);
    expect(liveTranscript().finals).toHaveLength(3);
    expect(liveTranscript().finals[1]).toEqual({ marker: "pause", at: "00:00:01" });
  });

  it("a blank final keeps the text and extends end_ms", () => {
    final("mic", "words", 0, 1000);
    final("mic", "   ", 1000, 4000);
    expect(liveTranscript().finals).toEqual([{ track: "mic", text: "words", start_ms: 0, end_ms: 4000, isInterim: false }]);
  });

  it("every change is a new record", () => {
    const before = liveTranscript();
    final("mic", "x", 0, 1);
    expect(liveTranscript()).not.toBe(before);
  });
});

describe("missed-speech markers", () => {
  it.each([
    [1900, 1],
    [2000, 1],
    [2100, 2],
  ])("a second event %i ms after the marker's end gives %i marker(s)", (gap, markers) => {
    missed("mic", 0, 1000);
    missed("mic", 1000 + gap, 1000 + gap + 500);
    const f = liveTranscript().finals;
    expect(f).toHaveLength(markers);
    if (markers === 1) expect(f[0]).toMatchObject({ start_ms: 0, end_ms: 1000 + gap + 500 });
  });

  it("another track or an intervening turn starts a new marker", () => {
    missed("mic", 0, 1000);
    missed("system", 1500, 1800);
    final("mic", "hi", 2000, 2500);
    missed("mic", 2600, 2700);
    expect(liveTranscript().finals).toHaveLength(4);
  });
});

describe("live errors", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a second error restarts the five seconds", () => {
    applySegment({ track: "mic", kind: { type: "error", message: "first" } });
    vi.advanceTimersByTime(3000);
    applySegment({ track: "mic", kind: { type: "error", message: "second" } });
    vi.advanceTimersByTime(4999);
    expect(liveTranscript().liveError).toBe("second");
    vi.advanceTimersByTime(1);
    expect(liveTranscript().liveError).toBeNull();
  });

  it("a reset cancels the pending clear", () => {
    applySegment({ track: "mic", kind: { type: "error", message: "e" } });
    resetLiveTranscript("s2");
    applySegment({ track: "mic", kind: { type: "error", message: "later" } });
    vi.advanceTimersByTime(4000);
    expect(liveTranscript()).toMatchObject({ sessionId: "s2", liveError: "later" });
  });
});

it("transcriptSince takes turns ending after the time", () => {
  final("mic", "mine", 0, 60000);
  final("system", " theirs ", 60000, 60001);
  final("mic", "  ", 60001, 70000);
  expect(transcriptSince(liveTranscript().finals, 60000)).toEqual({ text: "Others: theirs", endMs: 70000 });
  expect(transcriptSince(liveTranscript().finals, 80000)).toEqual({ text: "", endMs: 80000 });
});

import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { CaptionList } from "../src/components/live/CaptionList";
import { formatHms } from "../src/api/format";
import { captionRows, foldStoredLines, missedSpeechText, type StoredLiveLine } from "../src/components/live/liveText";
import { LiveFinalizingTranscript } from "../src/components/live/LiveFinalizingTranscript";
import { LiveTranscriptFileView } from "../src/components/live/LiveTranscriptFileView";
import { dragFraction, SplitPane, storedFraction } from "../src/components/live/SplitPane";
import { addPauseMarker, applySegment, resetLiveTranscript, type Turn } from "../src/stores/liveTranscript";
import { domHost } from "./domHost";
import { fakeShell } from "./fakeTransport";

const { host: hostEl, render, settle } = domHost();
beforeEach(() => resetLiveTranscript(null));
const lines = () => [...hostEl().querySelectorAll(".turn")].map((e) => e.textContent);

const turn = (track: string, text: string, start_ms = 0, isInterim = false): Turn => ({ track, text, start_ms, end_ms: start_ms + 1000, isInterim });
const stored = (track: string, text: string, kind = "final", start_ms = 0, end_ms = 1000): StoredLiveLine => ({ track, text, start_ms, end_ms, kind });

describe("marker lines", () => {
  it.each([
    ["mic", 0, 400, "[possible missed speech — your mic was faint for 1s]"],
    ["system", 1000, 3600, "[possible missed speech — meeting audio was faint for 3s]"],
    ["mic", 5000, 5000, "[possible missed speech — your mic was faint for 1s]"],
    ["system", 0, 1499, "[possible missed speech — meeting audio was faint for 1s]"],
    ["system", 0, 1500, "[possible missed speech — meeting audio was faint for 2s]"],
    ["mic", 0, 65_000, "[possible missed speech — your mic was faint for 65s]"],
  ])("%s marker %i..%i ms reads %j", (track, start_ms, end_ms, text) => {
    expect(missedSpeechText({ track, start_ms, end_ms })).toBe(text);
  });

  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [65, "00:01:05"],
    [3600, "01:00:00"],
    [36_061, "10:01:01"],
    [-3, "00:00:00"],
  ])("formatHms(%i) is %s", (s, text) => expect(formatHms(s)).toBe(text));
});

describe("caption list", () => {
  it("the last system turn carries the pending system text as its tail", () => {
    const rows = captionRows({ finals: [turn("mic", "hi"), turn("system", "hello")], interimSystem: turn("system", "and", 2000, true), interimMic: null });
    expect(rows).toEqual([
      { kind: "turn", turn: turn("mic", "hi") },
      { kind: "turn", turn: turn("system", "hello"), tail: "and" },
    ]);
  });

  it.each([
    ["a mic turn", [turn("mic", "hi")]],
    ["a marker", [turn("system", "x"), { marker: "pause" as const, at: "00:00:05" }]],
    ["nothing", []],
  ])("after %s the pending system turn stands on its own", (_, finals) => {
    const rows = captionRows({ finals, interimSystem: turn("system", "and", 0, true), interimMic: null });
    expect(rows[rows.length - 1]).toEqual({ kind: "turn", turn: turn("system", "and", 0, true) });
  });

  it("draws stamps, the label, markers, the tail and the pending mic line in order", () => {
    render(
      <CaptionList
        transcript={{
          finals: [
            turn("mic", "good morning", 3_000),
            { marker: "pause", at: "00:00:09" },
            { marker: "missed-speech", track: "mic", start_ms: 10_000, end_ms: 12_600 },
            turn("system", "hello there", 65_000),
          ],
          interimSystem: turn("system", "how are", 66_000, true),
          interimMic: turn("mic", "fine", 67_000, true),
        }}
      />,
    );
    expect(lines()).toEqual([
      "00:00:03good morning",
      "[paused at 00:00:09]",
      "[possible missed speech — your mic was faint for 3s]",
      "Them00:01:05hello there how are …",
      "fine …",
    ]);
    expect([...hostEl().querySelectorAll(".turn")].map((e) => e.className)).toEqual([
      "turn me",
      "turn turn--pause",
      "turn turn--marker",
      "turn them",
      "turn turn--pending",
    ]);
  });

  it("an interim turn is dimmed, italic and has no time stamp", () => {
    render(<CaptionList transcript={{ finals: [turn("mic", "x")], interimSystem: turn("system", "partial", 5000, true), interimMic: null }} />);
    const t = hostEl().querySelectorAll<HTMLElement>(".turn")[1];
    expect(t.style.opacity).toBe("0.65");
    expect(t.querySelector(".turn-ts")).toBeNull();
    expect(t.querySelector("i")!.textContent).toBe("partial …");
  });
});

describe("stored live lines", () => {
  it("consecutive lines of one track fold into one turn; a marker or the other track keeps them apart", () => {
    const folded = foldStoredLines([
      stored("mic", " first ", "final", 0, 1000),
      stored("mic", "second", "final", 1000, 2000),
      stored("mic", "", "possible_missed_speech", 2000, 4400),
      stored("mic", "third", "final", 5000, 6000),
      stored("system", "them", "final", 6000, 7000),
      stored("mic", "fourth", "final", 7000, 8000),
    ]);
    expect(folded).toEqual([
      { track: "mic", text: "first second", start_ms: 0, end_ms: 2000, isInterim: false },
      { marker: "missed-speech", track: "mic", start_ms: 2000, end_ms: 4400 },
      { track: "mic", text: "third", start_ms: 5000, end_ms: 6000, isInterim: false },
      { track: "system", text: "them", start_ms: 6000, end_ms: 7000, isInterim: false },
      { track: "mic", text: "fourth", start_ms: 7000, end_ms: 8000, isInterim: false },
    ]);
  });

  it("the file view shows the banner and folded turns without stamps; a marker keeps its duration", async () => {
    fakeShell({
      read_live_transcript: () => [stored("mic", "one"), stored("mic", "two"), stored("system", "", "possible_missed_speech", 0, 2600), stored("system", "yes")],
    });
    render(<LiveTranscriptFileView sessionId="s1" banner={<p className="b">BANNER</p>} emptyState={<p>EMPTY</p>} />);
    expect(hostEl().textContent).toBe("");
    await settle();
    expect(hostEl().querySelector(".b")).not.toBeNull();
    expect(lines()).toEqual(["one two", "[possible missed speech — meeting audio was faint for 3s]", "Themyes"]);
  });

  it.each([
    ["no lines", () => []],
    [
      "a failed call",
      () => {
        throw new Error("gone");
      },
    ],
  ])("%s shows the empty state", async (_, answer) => {
    fakeShell({ read_live_transcript: answer });
    render(<LiveTranscriptFileView sessionId="s1" banner={<p>BANNER</p>} emptyState={<p>EMPTY</p>} />);
    await settle();
    expect(hostEl().textContent).toBe("EMPTY");
  });

  it("reads again when the session id changes, once per id", async () => {
    const calls = fakeShell({ read_live_transcript: (a) => [stored("mic", `of ${a.sessionId}`)] });
    render(<LiveTranscriptFileView sessionId="a" banner={null} emptyState={null} />);
    await settle();
    render(<LiveTranscriptFileView sessionId="a" banner={null} emptyState={null} />);
    render(<LiveTranscriptFileView sessionId="b" banner={null} emptyState={null} />);
    await settle();
    expect(lines()).toEqual(["of b"]);
    expect(calls.filter((c) => c.name === "read_live_transcript").map((c) => c.args.sessionId)).toEqual(["a", "b"]);
  });
});

describe("finalizing transcript", () => {
  const fileAnswer = () => [stored("system", "from the file")];

  it("shows this session's live turns and markers, without pause markers or stamps", async () => {
    const calls = fakeShell({ read_live_transcript: fileAnswer });
    resetLiveTranscript("s1");
    applySegment({ track: "system", kind: { type: "final", text: "live words", start_ms: 61_000, end_ms: 62_000 } });
    addPauseMarker("00:01:02");
    applySegment({ track: "mic", kind: { type: "possible_missed_speech", start_ms: 70_000, end_ms: 70_400 } });
    render(<LiveFinalizingTranscript sessionId="s1" emptyState={<p>EMPTY</p>} />);
    await settle();
    expect(hostEl().querySelector("[role=status]")!.textContent).toBe("Live transcript — finalizing…The cleaned, diarized version will replace this when ready.");
    expect(lines()).toEqual(["Themlive words", "[possible missed speech — your mic was faint for 1s]"]);
    expect(calls.some((c) => c.name === "read_live_transcript")).toBe(false);
  });

  it.each([
    ["belongs to another session", () => applySegment({ track: "mic", kind: { type: "final", text: "new meeting", start_ms: 0, end_ms: 1 } }), "s2"],
    ["holds only pause markers", () => addPauseMarker("00:00:01"), "s1"],
  ])("falls back to the stored file when the store %s", async (_, fill, storeSession) => {
    fakeShell({ read_live_transcript: fileAnswer });
    resetLiveTranscript(storeSession);
    fill();
    render(<LiveFinalizingTranscript sessionId="s1" emptyState={<p>EMPTY</p>} />);
    await settle();
    expect(lines()).toEqual(["Themfrom the file"]);
    expect(hostEl().querySelector("[role=status]")).not.toBeNull();
  });
});

describe("split pane", () => {
  it.each([
    [null, 0.7],
    ["0.9", 0.9],
    ["0.05", 0.05],
    ["1", 0.7],
    ["0", 0.7],
    ["-0.2", 0.7],
    ["NaN", 0.7],
    ["", 0.7],
    ["half", 0.7],
  ])("stored %j starts at %f", (raw, fraction) => expect(storedFraction(raw, 0.7)).toBe(fraction));

  it.each([
    [200, 0.5],
    [100, 0.2],
    [290, 0.85],
    [500, 0.85],
  ])("a drag to y=%i over a 200 px box at top 100 gives %f", (y, f) => expect(dragFraction(y, 100, 200, 0.2, 0.85)).toBeCloseTo(f));

  it("a stored 0.9 is used as it is until a drag, which clamps and stores", () => {
    localStorage.setItem("split.test", "0.9");
    render(<SplitPane storageKey="split.test" defaultFraction={0.7} max={0.85} top={<p>top</p>} bottom={<p>bottom</p>} />);
    const pane = hostEl().querySelector<HTMLElement>(".rsplit__pane")!;
    expect(pane.style.height).toBe("90%");
    const box = hostEl().querySelector<HTMLElement>(".rsplit")!;
    box.getBoundingClientRect = () => ({ top: 0, height: 400, left: 0, right: 0, bottom: 400, width: 100, x: 0, y: 0, toJSON: () => ({}) });
    const divider = hostEl().querySelector<HTMLElement>("[role=separator]")!;
    expect(divider.getAttribute("aria-orientation")).toBe("horizontal");
    act(() => divider.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    act(() => window.dispatchEvent(new MouseEvent("mousemove", { clientY: 390 })));
    act(() => window.dispatchEvent(new MouseEvent("mouseup")));
    expect(pane.style.height).toBe("85%");
    expect(localStorage.getItem("split.test")).toBe("0.85");
  });
});

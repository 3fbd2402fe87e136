import { describe, expect, it } from "vitest";
import {
  audioErrorText,
  dateEditResult,
  dateFields,
  defaultSessionTab,
  fieldsToUnix,
  metaText,
  playbackType,
  playerClock,
  recordingMark,
} from "../src/views/session/sessionLogic";
import { copiedLabel, copyPayload, exportFileName, polishBody, stripTldr, TRANSCRIPT_COPY_PROMPT } from "../src/views/session/summaryLogic";

const labelled = { is_user_labeled: true, match_confidence: null };
const sum = { markdown: "# S\nbody" };

describe("defaultSessionTab", () => {
  it.each([
    [[{ is_user_labeled: false }], sum, "Configured", "participants"],
    [[{ is_user_labeled: true, match_confidence: 0.69 }], sum, "Configured", "participants"],
    [[{ is_user_labeled: true, match_confidence: 0.7 }], sum, "Configured", "summary"],
    [[labelled], null, "Configured", "transcript"],
    [[labelled], { markdown: "  \n" }, "Configured", "transcript"],
    [[labelled], sum, "Missing", "transcript"],
    [[], sum, "Configured", "summary"],
    [[{ is_user_labeled: false }], sum, null, null],
  ])("speakers %j summary %j provider %j → %j", (sp, s, st, want) => expect(defaultSessionTab(sp, s, st, "[00:00:01] **Me**: hi")).toBe(want));

  // A notes-only meeting opens on its notes rather than an empty transcript.
  it.each([
    [null, "notes"],
    ["", "notes"],
    ["# Transcript: note\n\n## Chunk 1\n", "notes"],
    ["# Transcript\n\n[00:00:01] **Me**: hi", "transcript"],
  ])("transcript %j → %s", (md, want) => expect(defaultSessionTab([], null, "Configured", md)).toBe(want));
});

describe("meta text", () => {
  it.each([
    ["s1", { chunks: [{ duration_seconds: 1800 }, { duration_seconds: 2100 }] }, true, "1:05:00"],
    ["s1", { chunks: [] }, false, "— · not summarized yet"],
    ["tamsu-import-1", { chunks: [{ duration_seconds: 20 }] }, true, "0:20 · Imported"],
    // Under a minute and just under two: the clock, not minutes rounded up to 1m and 2m.
    ["s1", { chunks: [{ duration_seconds: 16 }] }, true, "0:16"],
    ["s1", { chunks: [{ duration_seconds: 60 }, { duration_seconds: 46 }] }, true, "1:46"],
  ])("%s %j %j", (id, m, has, want) => expect(metaText(id, m, has)).toBe(want));

  it.each([
    // A chunk without a duration: being recorded here, or left open by a program that died.
    [{ chunks: [{ duration_seconds: 30 }, { duration_seconds: null }] }, true, "recording", "0:30 · still recording"],
    [{ chunks: [{ duration_seconds: 30 }, { duration_seconds: null }] }, false, "interrupted", "0:30 · interrupted"],
    [{ chunks: [{}] }, false, "interrupted", "— · interrupted"],
    // Recovered since: every chunk closed, the manifest or a stretch of it marked.
    [{ chunks: [{ duration_seconds: 6 }], interrupted: true }, false, "interrupted", "0:06 · interrupted"],
    [{ chunks: [{ duration_seconds: 6 }], recording_segments: [{}, { interrupted: true }] }, false, "interrupted", "0:06 · interrupted"],
    // Paused between chunks, still this program's recording.
    [{ chunks: [{ duration_seconds: 6 }] }, true, "recording", "0:06 · still recording"],
    [{ chunks: [{ duration_seconds: 6 }], recording_segments: [{ interrupted: false }] }, false, null, "0:06"],
  ])("%j, recording here %j: %s", (m, here, mark, want) => {
    expect(recordingMark(m, here)).toBe(mark);
    expect(metaText("s1", m, true, recordingMark(m, here))).toBe(want);
  });
});

describe("date editor", () => {
  const t = fieldsToUnix("2026-03-04", "09:15")!;
  it("fields round-trip through local time", () => expect(dateFields(t)).toEqual({ date: "2026-03-04", time: "09:15" }));
  it("an empty time is midnight; an empty date nothing", () => {
    expect(fieldsToUnix("2026-03-04", "")).toBe(fieldsToUnix("2026-03-04", "00:00"));
    expect(fieldsToUnix("", "10:00")).toBeNull();
  });
  it("saved unchanged sends nothing, even for a time with seconds", () => {
    const withSeconds = t + 37;
    const f = dateFields(withSeconds);
    expect(dateEditResult(withSeconds, f, f)).toBeNull();
  });
  it("a changed time sends the new whole minute; a cleared date nothing; the same value nothing", () => {
    const f = dateFields(t);
    expect(dateEditResult(t, f, { ...f, time: "10:00" })).toBe(t + 45 * 60);
    expect(dateEditResult(t, f, { date: "", time: f.time })).toBeNull();
    expect(dateEditResult(t, f, { date: "2026-03-05", time: "09:15" })).toBe(t + 86400);
  });
});

describe("player", () => {
  it("RIFF plays as WAV, anything else as Ogg Opus", () => {
    expect(playbackType(new Uint8Array([82, 73, 70, 70, 0]))).toBe("audio/wav");
    expect(playbackType(new Uint8Array([79, 103, 103, 83]))).toBe("audio/ogg; codecs=opus");
    expect(playbackType(new Uint8Array([82]))).toBe("audio/ogg; codecs=opus");
  });
  it.each([
    [4, "", "source not supported / not found"],
    [3, "bad page", "decode error: bad page"],
    [9, null, "unknown (9)"],
  ])("error %i %j", (c, m, want) => expect(audioErrorText(c, m)).toBe(want));
  it.each([
    [0, "0:00"],
    [9.99, "0:09"],
    [65.4, "1:05"],
    [3599.9, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [NaN, null],
    [Infinity, null],
    [-1, null],
  ])("clock %d", (s, want) => expect(playerClock(s)).toBe(want));
  // A length reads as formatDuration reads the same seconds elsewhere.
  it.each([
    [105.9, "1:46"],
    [105.4, "1:45"],
    [59.6, "1:00"],
  ])("length %d", (s, want) => expect(playerClock(s, true)).toBe(want));
});

describe("summary text", () => {
  it.each([
    ["**TL;DR** short\n\n## Decisions\n- a", "## Decisions\n- a"],
    ["# Title\n**tl;dr.** x\n\nrest", "rest"],
    ["no call-out", "no call-out"],
  ])("strip %j", (md, want) => expect(stripTldr(md)).toBe(want));

  it.each([
    ["Q3 plan: review/next", "Q3_plan_review_next.md"],
    ["???", "_.md"],
    ["", "meeting.md"],
    ["a.b-c_d", "a.b-c_d.md"],
    ["Café ☕ sync", "Caf_sync.md"],
  ])("export %j → %j", (t, want) => expect(exportFileName(t)).toBe(want));

  it("copy without a provider puts the header, an empty line and the text", () => {
    expect(copyPayload("transcript", "T", false)).toBe(`${TRANSCRIPT_COPY_PROMPT}\n\nT`);
    expect(copyPayload("transcript", "T", true)).toBe("T");
    expect(copyPayload("summary", "S", false).startsWith('The text below under "## Summary"')).toBe(true);
    expect(copyPayload("summary", "S", false).endsWith("## Summary\n\nS")).toBe(true);
  });

  it("the large-copy label starts past 5 MiB of characters", () => {
    expect(copiedLabel("a".repeat(5 * 1024 * 1024))).toBe("Copied ✓");
    expect(copiedLabel("a".repeat(5 * 1024 * 1024 + 1))).toBe("Copied (large — may truncate)");
  });

  it.each([
    [1, 2, "1 segment cleaned · 2 batches failed"],
    [3, 1, "3 segments cleaned · 1 batch failed"],
    [0, 0, "0 segments cleaned"],
  ])("polish %i %i", (s, f, want) => expect(polishBody(s, f)).toBe(want));
});

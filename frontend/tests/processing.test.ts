import { beforeEach, describe, expect, it } from "vitest";
import { currentNotices, dismissNotice } from "../src/stores/notices";
import { isProcessing, startProcessing } from "../src/stores/processing";
import { fakeShell, type Call } from "./fakeTransport";

let calls: Call[];
const notice = (id: string) => currentNotices().find((n) => n.id === id);
const names = () => calls.map((c) => c.name).filter((n) => !n.startsWith("plugin:"));

beforeEach(() => currentNotices().forEach((n) => dismissNotice(n.id)));

describe("processing queue", () => {
  it("a summary of a meeting never transcribed falls back to the cascade without the label gate", async () => {
    calls = fakeShell({
      summary_regenerate: () => {
        throw { kind: "Provider", message: "session s: no Transcript.md — run transcribe + dedup first" };
      },
      recording_finalize_and_summarize: () => null,
    });
    const run = startProcessing({ sessionId: "s", mode: "regen-summary", promptId: "p1" });
    expect(isProcessing("s")).toBe(true);
    // A second start while the first runs is ignored.
    await startProcessing({ sessionId: "s", mode: "polish-transcript" });
    await run;
    expect(isProcessing("s")).toBe(false);
    expect(names()).toEqual(["summary_regenerate", "recording_finalize_and_summarize"]);
    expect(calls[0].args).toEqual({ sessionId: "s", promptId: "p1" });
    expect(calls[1].args).toEqual({ req: { session_id: "s", skip_label_gate: true } });
    expect(notice("regen-summary:s")).toMatchObject({ severity: "done", title: "Summary ready", autoDismissMs: 4000 });
  });

  it("any other summary failure is reported", async () => {
    calls = fakeShell({ summary_regenerate: () => { throw { kind: "Provider", message: "rate limited" }; } });
    await startProcessing({ sessionId: "s", mode: "regen-summary" });
    expect(names()).toEqual(["summary_regenerate"]);
    expect(notice("regen-summary:s")).toMatchObject({ severity: "error", title: "Summary generation failed", body: "rate limited" });
  });

  it.each([
    [{ batches: 3, segments_polished: 1, segments_unchanged: 0, failed_batches: 2 }, "done", "Transcript polished", "1 segment cleaned · 2 batches failed"],
    [{ batches: 0, segments_polished: 0, segments_unchanged: 0, failed_batches: 0 }, "info", "Nothing to polish", "No AI provider is configured, or the transcript is empty."],
    // An answer that is not the stats record is a failure, not "nothing to polish".
    [null, "error", "Polish failed", "unexpected answer from polish: the answer is null, not a record"],
  ])("polish answer %j gives %s %j", async (answer, severity, title, body) => {
    calls = fakeShell({ polish: () => answer });
    await startProcessing({ sessionId: "p", mode: "polish-transcript" });
    expect(notice("polish:p")).toMatchObject({ severity, title, body });
  });

  it("re-transcription runs transcribe, dedup, marks complete, then groups speakers once", async () => {
    calls = fakeShell({ transcribe: () => null, dedup: () => ({ dropped: 0, kept: 3 }), mark_session_complete: () => null, diarize_session: () => ({ speakers: 2, segments_labeled: 5 }) });
    await startProcessing({ sessionId: "t", title: "T", mode: "regen-transcript" });
    expect(names()).toEqual(["transcribe", "dedup", "mark_session_complete", "diarize_session"]);
    expect(notice("regen-transcript:t")).toBeUndefined();
  });

  it.each([
    ["a recording that ended already", { kind: "NotRecording", code: "TAMSU-E001", message: "not recording", friendly: "No recording is in progress." }, true, undefined],
    [
      "a stop that failed",
      { kind: "Recording", code: "TAMSU-E030", message: "recording: flush failed", friendly: "The recording could not be saved." },
      false,
      { severity: "error", title: "Could not stop the recording", body: "The recording could not be saved. (TAMSU-E030)" },
    ],
  ])("the cascade after %s: finalized %s", async (_, failure, finalized, shown) => {
    calls = fakeShell({
      stop_recording: () => {
        throw failure;
      },
      recording_finalize_and_summarize: () => null,
    });
    await startProcessing({ sessionId: "c", mode: "cascade" });
    expect(names().includes("recording_finalize_and_summarize")).toBe(finalized);
    expect(notice("failed:stop the recording")).toEqual(shown === undefined ? undefined : expect.objectContaining(shown));
  });
});

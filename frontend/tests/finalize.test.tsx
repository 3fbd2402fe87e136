import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { currentNotices, dismissNotice } from "../src/stores/notices";
import { cardNotice, type CardActions } from "../src/views/finalize/cardNotice";
import { FinalizeProgressCard } from "../src/views/finalize/FinalizeProgressCard";
import {
  currentFinalizePhase,
  resetFinalizeStore,
  startFinalizePoller,
  subscribeFinalizePhase,
} from "../src/views/finalize/finalizeStore";
import { allLabelled, closeLabelGate, openLabelGate } from "../src/views/finalize/labelGate";
import { LabelSpeakersGate } from "../src/views/finalize/LabelSpeakersGate";
import {
  clustersFromMessage,
  initialFinalizeState,
  failureReason,
  isStale,
  reduceFinalize,
  stepText,
  type FinalizeAction,
  type FinalizePhase,
  type FinalizeState,
} from "../src/views/finalize/phase";
import { fakeShell, type Call } from "./fakeTransport";
import { useReactHost } from "./reactHost";


describe("stage text", () => {
  it.each([
    ["finalizing", "Finalizing audio · step 1 of 9"],
    ["transcribing", "Transcribing · step 3 of 9"],
    ["polishing", "Polishing transcript · step 1 of 9"],
    ["summarizing", "Writing summary · step 6 of 9"],
    ["done", "Ready · step 9 of 9"],
    ["warming-up", "warming-up · step 1 of 9"],
  ])("%s → %s", (stage, text) => expect(stepText(stage)).toBe(text));
});

it.each([
  ["[2,5]", [2, 5]],
  ["oops", []],
  ["", []],
  [null, []],
  ['[1,"a",3,null]', [1, 3]],
  ['{"a":1}', []],
])("clusters of message %j", (message, clusters) => expect(clustersFromMessage(message)).toEqual(clusters));

it.each([
  ["config: transcribe: config: No transcription model is installed — install one.", "No transcription model is installed — install one."],
  ["config: transcribe: model missing: base.en", "The local Whisper model (base.en) hasn't been downloaded yet."],
  ["config: transcribe: recording: device gone", "Something went wrong with the audio engine. device gone"],
  ["config: dedup: transcript: bad json", "Couldn't process the transcript. bad json"],
  ["plain words: with a colon", "plain words: with a colon"],
  ["", undefined],
  [null, undefined],
])("the reason of %j", (message, reason) => expect(failureReason(message)).toBe(reason));

describe("staleness", () => {
  const now = 10_000;
  it.each([
    ["summarizing", 301, true],
    ["summarizing", 300, false],
    ["transcribing", 0, false],
    ["done", 5000, false],
    ["error", 5000, false],
    ["awaiting-labels", 5000, false],
  ])("%s updated %i s ago: %s", (stage, age, stale) => expect(isStale({ stage, updated_at_unix: now - age }, now)).toBe(stale));
});

describe("reducer", () => {
  const run = (actions: FinalizeAction[], from: FinalizeState = initialFinalizeState()) => actions.reduce(reduceFinalize, from);
  const fin = (sessionId: string, stage: string, message?: string): FinalizeAction => ({
    type: "finalize",
    sessionId,
    title: "Standup",
    status: { stage, progress: 0.4, message },
  });

  const NO_MODEL = "No transcription model is installed — install one in Settings → Providers.";
  const error = (sessionId: string, progress: number | undefined, message: string | null): FinalizeAction => ({
    type: "finalize",
    sessionId,
    title: "Standup",
    status: { stage: "error", progress, message },
  });

  // The stage a failure stopped at: the later of the stage last seen for the session and the stage its
  // progress names (the cascade writes the failed stage's progress); the reason is the failure's sentence.
  it.each<[string, FinalizeAction[], string, string | undefined]>([
    ["seen later than its progress", [fin("a", "summarizing"), error("a", 0.4, null)], "summarizing", undefined],
    ["seen for another session", [fin("b", "summarizing"), error("a", 0.4, null)], "transcribing", undefined],
    ["no model, first read", [error("a", 0.15000000596046448, `config: transcribe: config: ${NO_MODEL}`)], "transcribing", NO_MODEL],
    ["de-duplication after a missed step", [fin("a", "transcribing"), error("a", 0.6, "config: dedup: io: disk full")], "deduping", "A file couldn't be read or written. disk full"],
    ["no progress", [error("a", undefined, "config: dedup: provider: 502")], "finalizing", "The AI provider request failed — check your API key, model, and network. 502"],
    ["a stage outside the ladder seen", [fin("a", "polishing"), error("a", 0.6, "")], "deduping", undefined],
  ])("an error %s", (_, actions, lastStage, reason) => {
    const phase = run(actions).phase;
    expect(phase).toEqual({ kind: "interrupted", sessionId: "a", title: "Standup", lastStage, ...(reason ? { reason } : {}) });
  });

  it("Keep as-is hides later interruptions of that session until reload, but its done shows", () => {
    const kept = run([fin("a", "error"), { type: "dismiss" }]);
    expect(kept.phase).toEqual({ kind: "hidden" });
    expect(run([fin("a", "transcribing"), fin("a", "error")], kept).phase).toEqual({ kind: "hidden" });
    expect(run([fin("b", "error")], kept).phase.kind).toBe("interrupted");
    expect(run([fin("a", "done")], kept).phase).toEqual({ kind: "done", sessionId: "a", title: "Standup", hadAi: null });
  });

  it("a snapshot replaces any phase; its end leaves only a recording phase", () => {
    const snap = { state: "recording", session_id: "r" };
    const done = run([fin("a", "done")]);
    expect(run([{ type: "snapshot", snap }], done).phase).toEqual({ kind: "recording", snap });
    expect(run([{ type: "snapshot", snap }, { type: "snapshot", snap: null }]).phase).toEqual({ kind: "idle" });
    expect(run([{ type: "snapshot", snap: null }], done)).toBe(done);
    const dismissed = run([{ type: "snapshot", snap }, { type: "dismiss" }]);
    expect([...dismissed.dismissed]).toEqual(["r:recording"]);
  });

  it("nothing to dismiss and an enrich for another session change nothing", () => {
    const idle = initialFinalizeState();
    expect(reduceFinalize(idle, { type: "dismiss" })).toBe(idle);
    const done = run([fin("a", "done")]);
    expect(reduceFinalize(done, { type: "enrich-done", sessionId: "b", hadAi: true })).toBe(done);
    expect(reduceFinalize(done, { type: "enrich-done", sessionId: "a", hadAi: true }).phase).toMatchObject({ hadAi: true });
  });
});

describe("card", () => {
  const actions: CardActions = {
    openRecording: vi.fn(),
    openSession: vi.fn(),
    openHelp: vi.fn(),
    openModels: vi.fn(),
    labelSpeakers: vi.fn(),
    later: vi.fn(),
    resume: vi.fn(),
    retry: vi.fn(),
    keep: vi.fn(),
  };
  const view = (phase: FinalizePhase, recovery: { sessionId: string; reason?: string | null } | null = null, shown: string | null = null) => {
    const n = cardNotice(phase, recovery, actions, shown);
    return (
      n && {
        severity: n.severity,
        title: n.title,
        body: n.body,
        progress: n.progress,
        actions: n.actions?.map((a) => a.label),
        primary: n.actions?.filter((a) => a.primary).map((a) => a.label),
      }
    );
  };

  it.each<[string, FinalizePhase, object | null]>([
    ["idle", { kind: "idle" }, null],
    ["hidden", { kind: "hidden" }, null],
    [
      "paused with a live label",
      { kind: "recording", snap: { state: "paused", live_mode_label: "Whisper Tiny" } },
      { severity: "working", title: "Paused", body: "Transcribing live: Whisper Tiny", actions: ["Open"] },
    ],
    ["recording without live", { kind: "recording", snap: { state: "recording", live_mode_label: "off" } }, { title: "Recording", body: undefined }],
    [
      "transcribing at 40 %",
      { kind: "finalizing", sessionId: "a", title: "Standup", stage: "transcribing", progress: 0.4 },
      { severity: "working", title: "Finishing Standup", body: "Transcribing · step 3 of 9", progress: 0.4, actions: undefined },
    ],
    ["finalizing without a title", { kind: "finalizing", sessionId: "a", title: null, stage: "finalizing", progress: 0 }, { title: "Finishing recording" }],
    [
      "two new voices",
      { kind: "needs-labels", sessionId: "a", title: null, clusters: [2, 5] },
      { severity: "warning", title: "Recording is ready", body: "2 new voices to label", actions: ["Label speakers", "Later"] },
    ],
    ["one new voice", { kind: "needs-labels", sessionId: "a", title: "X", clusters: [7] }, { body: "1 new voice to label" }],
    ["no cluster list", { kind: "needs-labels", sessionId: "a", title: "X", clusters: [] }, { body: "0 new voices to label" }],
    [
      "done without AI",
      { kind: "done", sessionId: "a", title: "Standup", hadAi: false },
      { severity: "done", title: "Standup transcribed ✓", body: "Transcribed · no AI summary", actions: ["Open", "Copy prompt", "Want AI? →"] },
    ],
    ["done before the summary was looked for", { kind: "done", sessionId: "a", title: "Standup", hadAi: null }, null],
    [
      "done with AI",
      { kind: "done", sessionId: "a", title: null, hadAi: true },
      { title: "Recording ready ✓", body: "Transcript · summary", actions: ["Open"] },
    ],
    [
      "went silent at summarizing",
      { kind: "interrupted", sessionId: "a", title: "Standup", lastStage: "summarizing" },
      { severity: "error", title: "Standup didn't finish", body: "Stopped at: Writing summary", actions: ["Resume", "Keep as-is"], primary: ["Resume"] },
    ],
    [
      "no model installed",
      { kind: "interrupted", sessionId: "a", title: "Standup", lastStage: "transcribing", reason: "No transcription model is installed — install one." },
      {
        title: "Standup didn't finish",
        body: "Stopped at: Transcribing\nNo transcription model is installed — install one.",
        actions: ["Open models", "Resume", "Keep as-is"],
        primary: ["Open models"],
      },
    ],
    [
      "another failure",
      { kind: "interrupted", sessionId: "a", title: null, lastStage: "deduping", reason: "A file couldn't be read or written. disk full" },
      {
        title: "Recording didn't finish",
        body: "Stopped at: Cleaning up transcript\nA file couldn't be read or written. disk full",
        actions: ["Resume", "Keep as-is"],
        primary: ["Resume"],
      },
    ],
  ])("%s", (_, phase, expected) => {
    const got = view(phase);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it("a finished meeting already on screen is not offered to open; another one is", () => {
    const done: FinalizePhase = { kind: "done", sessionId: "a", title: "Standup", hadAi: true };
    expect(view(done, null, "a")?.actions).toEqual([]);
    expect(view(done, null, "b")?.actions).toEqual(["Open"]);
    expect(view({ ...done, hadAi: false }, null, "a")?.actions).toEqual(["Copy prompt", "Want AI? →"]);
  });

  it("a failed recovery offers Retry with its reason; another session's record is not used", () => {
    const phase: FinalizePhase = { kind: "interrupted", sessionId: "a", title: null, lastStage: "transcribing" };
    expect(view(phase, { sessionId: "a", reason: "Disk full." })).toMatchObject({
      title: "Couldn't finish recording",
      body: "Disk full. Your audio is saved.",
      actions: ["Retry", "Keep as-is"],
    });
    expect(view(phase, { sessionId: "a", reason: null })).toMatchObject({ body: "We couldn't finish processing this recording." });
    expect(view(phase, { sessionId: "b", reason: "x" })).toMatchObject({ title: "Recording didn't finish" });
  });
});

it.each([
  ["no speakers", [], false],
  ["all named", [{ is_user_labeled: true }, { is_user_labeled: true, match_confidence: null }], true],
  ["one unnamed", [{ is_user_labeled: true }, { is_user_labeled: false }], false],
  ["matched at 0.69", [{ is_user_labeled: true, match_confidence: 0.69 }], false],
  ["matched at 0.7", [{ is_user_labeled: true, match_confidence: 0.7 }], true],
])("labelled: %s", (_, speakers, labelled) => expect(allLabelled(speakers)).toBe(labelled));

// ---- The poller, the card and the gate against a fake shell ----

let statusOf: (id: string) => unknown;
let summary: unknown;
let recovery: unknown;
let speakers: unknown;
let calls: Call[];
const reads = () => calls.filter((c) => c.name === "read_finalize_status").map((c) => c.args.sessionId);
const nowS = () => Math.floor(Date.now() / 1000);

beforeEach(() => {
  vi.useFakeTimers();
  statusOf = () => null;
  summary = null;
  recovery = { attempts: 0, failed: false, reason: null, updated_at_unix: 0 };
  speakers = [];
  calls = fakeShell({
    recording_snapshot: () => null,
    read_finalize_status: (a) => statusOf(a.sessionId),
    summary_load: () => summary,
    finalize_recovery: () => recovery,
    list_session_speakers: () => speakers,
    recording_resume_finalize: () => ({ outcome: "completed" }),
    retry_finalize: () => null,
  });
  resetFinalizeStore();
  currentNotices().forEach((n) => dismissNotice(n.id));
});
afterEach(() => {
  resetFinalizeStore();
  closeLabelGate();
  vi.useRealTimers();
});
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const tickOnce = () => act(async () => void (await vi.advanceTimersByTimeAsync(1000)));

describe("poller", () => {
  it("a stale status interrupts at the stage it went silent at, also on the first read, and stops reading", async () => {
    statusOf = () => ({ stage: "summarizing", progress: 0.7, message: null, updated_at_unix: nowS() - 301 });
    subscribeFinalizePhase(() => {});
    startFinalizePoller("a", "Standup");
    await settle();
    expect(currentFinalizePhase()).toEqual({ kind: "interrupted", sessionId: "a", title: "Standup", lastStage: "summarizing" });
    await tickOnce();
    await tickOnce();
    expect(reads()).toEqual(["a"]);
  });

  it("reads once a second through the label pause, then asks for the summary after done", async () => {
    let stage = "awaiting-labels";
    statusOf = () => ({ stage, progress: 0.5, message: "[3]", updated_at_unix: nowS() - 1000 });
    summary = { markdown: "# Notes" };
    startFinalizePoller("a", "Standup");
    await settle();
    expect(currentFinalizePhase()).toMatchObject({ kind: "needs-labels", clusters: [3] });
    await tickOnce();
    stage = "done";
    await tickOnce();
    expect(currentFinalizePhase()).toEqual({ kind: "done", sessionId: "a", title: "Standup", hadAi: true });
    await tickOnce();
    expect(reads()).toEqual(["a", "a", "a"]);
    expect(calls.filter((c) => c.name === "summary_load")).toHaveLength(1);
  });

  it("a failed read is skipped; a second start retargets the running poller", async () => {
    statusOf = (id) => {
      if (id === "a") throw new Error("unreachable");
      return { stage: "transcribing", progress: 0.4, message: null, updated_at_unix: nowS() };
    };
    startFinalizePoller("a", "A");
    await settle();
    expect(currentFinalizePhase()).toEqual({ kind: "idle" });
    startFinalizePoller("b", "B");
    await settle();
    expect(reads()).toEqual(["a"]); // the running timer reads the new target on its next tick
    await tickOnce();
    expect(currentFinalizePhase()).toMatchObject({ kind: "finalizing", sessionId: "b", title: "B", stage: "transcribing" });
    expect(reads()).toEqual(["a", "b"]);
  });

  it("the title a finish started the poller with survives the recording's end and shows on the failure", async () => {
    statusOf = () => ({ stage: "error", progress: 0.15, message: "config: transcribe: config: No transcription model is installed.", updated_at_unix: nowS() });
    subscribeFinalizePhase(() => {});
    const { offerSnapshot } = await import("../src/stores/recordingSnapshot");
    act(() => offerSnapshot({ state: "paused", session_id: "rec2", started_at_unix_seconds: 1 }));
    startFinalizePoller("rec2", "Budget review");
    act(() => offerSnapshot(null));
    await tickOnce();
    expect(currentFinalizePhase()).toEqual({
      kind: "interrupted",
      sessionId: "rec2",
      title: "Budget review",
      lastStage: "transcribing",
      reason: "No transcription model is installed.",
    });
  });

  it("the library change announcing a failure after the poller stopped on it keeps the title", async () => {
    statusOf = () => ({ stage: "error", progress: 0.15, message: "config: transcribe: config: No transcription model is installed.", updated_at_unix: nowS() });
    subscribeFinalizePhase(() => {});
    startFinalizePoller("rec3", "Budget review");
    await settle();
    expect(currentFinalizePhase()).toMatchObject({ kind: "interrupted", title: "Budget review" });
    act(() => deliverEvent("library:changed", { kind: "updated", session_id: "rec3" }));
    await settle();
    expect(reads()).toEqual(["rec3", "rec3"]);
    expect(currentFinalizePhase()).toMatchObject({ kind: "interrupted", sessionId: "rec3", title: "Budget review" });
  });

  it("the end of a recording follows its session; a library change of another session retargets", async () => {
    statusOf = () => ({ stage: "deduping", progress: 0.1, message: null, updated_at_unix: nowS() });
    subscribeFinalizePhase(() => {});
    const { offerSnapshot } = await import("../src/stores/recordingSnapshot");
    act(() => offerSnapshot({ state: "recording", session_id: "rec1", started_at_unix_seconds: 1 }));
    expect(currentFinalizePhase().kind).toBe("recording");
    act(() => offerSnapshot(null));
    await settle();
    expect(currentFinalizePhase()).toMatchObject({ kind: "finalizing", sessionId: "rec1", title: undefined });
    act(() => deliverEvent("library:changed", { kind: "updated", session_id: "" }));
    act(() => deliverEvent("library:changed", { kind: "updated", session_id: "other" }));
    await tickOnce();
    expect(currentFinalizePhase()).toMatchObject({ sessionId: "other" });
  });
});

describe("card and gate components", () => {
  const h = useReactHost();
  const props = { openRecording: vi.fn(), openSession: vi.fn(), openHelp: vi.fn(), openModels: vi.fn(), resume: vi.fn() };
  const card = () => currentNotices().find((n) => n.id === "session-status");

  it("an interruption the back end gave up on offers Retry, which retries the session", async () => {
    recovery = { attempts: 3, failed: true, reason: "The model file is damaged.", updated_at_unix: 1 };
    statusOf = () => ({ stage: "error", progress: 0.2, message: "boom", updated_at_unix: nowS() });
    act(() => h.root.render(<FinalizeProgressCard {...props} />));
    startFinalizePoller("a", "Standup");
    await settle();
    await settle();
    expect(card()).toMatchObject({ title: "Couldn't finish Standup", body: "The model file is damaged. Your audio is saved." });
    act(() => card()!.actions![0].onClick());
    expect(calls.filter((c) => c.name === "retry_finalize").map((c) => c.args)).toEqual([{ sessionId: "a" }]);
    act(() => card()!.actions![1].onClick());
    expect(card()).toBeUndefined();
  });

  it("Later resumes without the gate, follows the session and hides the label card", async () => {
    statusOf = () => ({ stage: "awaiting-labels", progress: 0.5, message: "[1,2]", updated_at_unix: nowS() });
    act(() => h.root.render(<FinalizeProgressCard {...props} />));
    startFinalizePoller("a", "Standup");
    await settle();
    expect(card()).toMatchObject({ title: "Standup is ready", body: "2 new voices to label" });
    act(() => card()!.actions!.find((a) => a.label === "Later")!.onClick());
    await settle();
    expect(calls.filter((c) => c.name === "recording_resume_finalize").map((c) => c.args)).toEqual([{ req: { session_id: "a", skip_label_gate: true } }]);
    expect(card()).toBeUndefined();
    await tickOnce();
    expect(card()).toBeUndefined(); // still awaiting labels: that kind stays put away
  });

  it.each([
    ["Save", [{ is_user_labeled: true, match_confidence: 0.7 }]],
    ["Finish later", [{ is_user_labeled: true, match_confidence: 0.69 }]],
    ["Finish later", "not a list"],
  ])("the gate shows %s and finishing resumes the cascade", async (label, list) => {
    speakers = list;
    act(() => h.root.render(<LabelSpeakersGate />));
    expect(h.host.querySelector(".gate-scrim")).toBeNull();
    act(() => openLabelGate("s1", "Standup"));
    await settle();
    expect(h.host.querySelector(".label-gate__title")!.textContent).toBe("Label speakers");
    const button = h.host.querySelector<HTMLButtonElement>(".label-gate__actions button")!;
    expect(button.textContent).toBe(label);
    act(() => button.click());
    await settle();
    expect(h.host.querySelector(".gate-scrim")).toBeNull();
    expect(calls.filter((c) => c.name === "recording_resume_finalize")).toHaveLength(1);
    expect(reads()).toEqual(["s1"]);
  });

  it("the gate re-reads speakers on a change of its session and finishes on a click outside the panel", async () => {
    speakers = [{ is_user_labeled: false }];
    act(() => h.root.render(<LabelSpeakersGate />));
    act(() => openLabelGate("s1", null));
    await settle();
    speakers = [{ is_user_labeled: true }];
    act(() => deliverEvent("library:changed", { kind: "updated", session_id: "s2" }));
    await settle();
    expect(h.host.querySelector(".label-gate__actions button")!.textContent).toBe("Finish later");
    act(() => deliverEvent("library:changed", { kind: "updated", session_id: "s1" }));
    await settle();
    expect(h.host.querySelector(".label-gate__actions button")!.textContent).toBe("Save");
    act(() => h.host.querySelector<HTMLElement>(".gate-scrim__panel")!.click());
    expect(h.host.querySelector(".gate-scrim")).not.toBeNull();
    act(() => h.host.querySelector<HTMLElement>(".gate-scrim")!.click());
    expect(h.host.querySelector(".gate-scrim")).toBeNull();
  });
});

// What the finalize card shows, as data: the phases, the stage names and the reducer that moves
// between them. No timers or calls here, so the rules can be checked as tables.
import type { RecordingSnapshot } from "../../stores/recordingSnapshot";
import type { FinalizeStatus } from "../../api/answers";

/** The stages counted on the card, in order. */
export const FINALIZE_STAGES = [
  "finalizing",
  "echo-cancelling",
  "transcribing",
  "deduping",
  "awaiting-labels",
  "summarizing",
  "chaptering",
  "compressing",
  "done",
] as const;

export const STAGE_LABELS: Record<string, string> = {
  finalizing: "Finalizing audio",
  "echo-cancelling": "Removing speaker bleed",
  transcribing: "Transcribing",
  deduping: "Cleaning up transcript",
  polishing: "Polishing transcript",
  "awaiting-labels": "New speakers",
  summarizing: "Writing summary",
  chaptering: "Writing chapters",
  compressing: "Compressing audio",
  resuming: "Resuming",
  done: "Ready",
  error: "Failed",
};

/** A status older than this (seconds) outside the resting stages counts as interrupted. */
export const STALE_AFTER_S = 300;

export type Title = string | null | undefined;

export type FinalizePhase =
  | { kind: "idle" }
  | { kind: "hidden" }
  | { kind: "recording"; snap: RecordingSnapshot }
  | { kind: "finalizing"; sessionId: string; title: Title; stage: string; progress: number }
  | { kind: "needs-labels"; sessionId: string; title: Title; clusters: number[] }
  // hadAi is null until the summary was looked for: the card waits for it rather than guess.
  | { kind: "done"; sessionId: string; title: Title; hadAi: boolean | null }
  /** `reason`: what the back end wrote when the cascade failed, as the user should read it. */
  | { kind: "interrupted"; sessionId: string; title: Title; lastStage: string; reason?: string };

export type { FinalizeStatus } from "../../api/answers";

export interface FinalizeState {
  phase: FinalizePhase;
  /** "{sessionId}:{kind}" of phases the user put away; kept until the page reloads. */
  dismissed: ReadonlySet<string>;
}

export type FinalizeAction =
  | { type: "dismiss" }
  | { type: "snapshot"; snap: RecordingSnapshot | null }
  /** `staleStage`: the stage a status went silent at, which is where it stopped. */
  | { type: "finalize"; sessionId: string; title: Title; status: FinalizeStatus; staleStage?: string }
  | { type: "enrich-done"; sessionId: string; hadAi: boolean };

export const initialFinalizeState = (): FinalizeState => ({ phase: { kind: "idle" }, dismissed: new Set() });

export const stageLabel = (stage: string) => STAGE_LABELS[stage] ?? stage;

/** "{label} · step {n} of 9"; a stage outside the counted nine is step 1. */
export function stepText(stage: string): string {
  const at = (FINALIZE_STAGES as readonly string[]).indexOf(stage);
  return `${stageLabel(stage)} · step ${at < 0 ? 1 : at + 1} of ${FINALIZE_STAGES.length}`;
}

/** The cluster ids the gate waits for: the message as a JSON array, its numbers only. */
export function clustersFromMessage(message: string | null | undefined): number[] {
  if (!message) return [];
  try {
    const v: unknown = JSON.parse(message);
    return Array.isArray(v) ? v.filter((x): x is number => typeof x === "number") : [];
  } catch {
    return [];
  }
}

// Where the counted stages start on the cascade's progress scale. A failed cascade writes the stage
// "error" with the progress of the stage that failed, so the progress tells where it stopped.
const STAGE_STARTS: ReadonlyArray<readonly [string, number]> = [
  ["finalizing", 0.05],
  ["echo-cancelling", 0.1],
  ["transcribing", 0.15],
  ["deduping", 0.6],
  ["awaiting-labels", 0.75],
  ["summarizing", 0.8],
  ["chaptering", 0.88],
  ["compressing", 0.92],
];

/** The stage whose part of the progress scale holds `progress` (stored progress is 32-bit). */
export function stageAtProgress(progress: number | undefined): string | undefined {
  if (typeof progress !== "number") return undefined;
  let stage: string | undefined;
  for (const [name, start] of STAGE_STARTS) if (progress + 1e-6 >= start) stage = name;
  return stage;
}

const ladderAt = (stage: string) => STAGE_STARTS.findIndex(([name]) => name === stage);

// Prefixes of the failure texts the cascade writes: an error's kind ("config: ") and the step that
// failed ("transcribe: "); the sentence after them is what the user reads.
const STEP_PREFIXES = ["config: ", "transcribe: ", "dedup: "];
// The kinds whose text the interface words as a sentence of its own, with the detail after it.
const KIND_SENTENCES: ReadonlyArray<readonly [string, (detail: string) => string]> = [
  ["io: ", (d) => `A file couldn't be read or written. ${d}`],
  ["provider: ", (d) => `The AI provider request failed — check your API key, model, and network. ${d}`],
  ["transcript: ", (d) => `Couldn't process the transcript. ${d}`],
  ["recording: ", (d) => `Something went wrong with the audio engine. ${d}`],
  ["model missing: ", (d) => `The local Whisper model (${d}) hasn't been downloaded yet.`],
];

/** The sentence of a failure text the cascade wrote, e.g. "config: transcribe: config: No
 * transcription model is installed — …" → "No transcription model is installed — …". */
export function failureReason(message: string | null | undefined): string | undefined {
  let text = (message ?? "").trim();
  for (let peeled = true; peeled; ) {
    peeled = false;
    for (const p of STEP_PREFIXES)
      if (text.startsWith(p)) {
        text = text.slice(p.length);
        peeled = true;
      }
  }
  for (const [prefix, sentence] of KIND_SENTENCES) if (text.startsWith(prefix)) return sentence(text.slice(prefix.length));
  return text === "" ? undefined : text;
}

/** True when the failure is the missing speech model, which the model list fixes. */
export const isMissingModel = (reason: string | undefined) => !!reason && reason.startsWith("No transcription model is installed");

const RESTING = new Set(["done", "error", "awaiting-labels"]);

/** True when a status outside the resting stages has not moved for more than five minutes. */
export function isStale(status: FinalizeStatus, nowSeconds: number): boolean {
  if (RESTING.has(status.stage)) return false;
  return nowSeconds - (status.updated_at_unix ?? 0) > STALE_AFTER_S;
}

function phaseSession(p: FinalizePhase): string | undefined {
  if (p.kind === "idle" || p.kind === "hidden") return undefined;
  return p.kind === "recording" ? p.snap.session_id ?? "" : p.sessionId;
}

function phaseFromStatus(current: FinalizePhase, sessionId: string, title: Title, s: FinalizeStatus, staleStage?: string): FinalizePhase {
  switch (s.stage) {
    case "error": {
      if (staleStage) return { kind: "interrupted", sessionId, title, lastStage: staleStage };
      // The later of the stage last seen for this session and the stage the failure's progress names:
      // the cascade only moves forward, and the poller may have missed the last step.
      const seen = current.kind === "finalizing" && current.sessionId === sessionId ? current.stage : undefined;
      const failed = stageAtProgress(s.progress);
      const lastStage = seen && (!failed || ladderAt(seen) >= ladderAt(failed)) ? seen : (failed ?? "finalizing");
      const reason = failureReason(s.message);
      return reason ? { kind: "interrupted", sessionId, title, lastStage, reason } : { kind: "interrupted", sessionId, title, lastStage };
    }
    case "awaiting-labels":
      return { kind: "needs-labels", sessionId, title, clusters: clustersFromMessage(s.message) };
    case "done":
      return { kind: "done", sessionId, title, hadAi: null };
    default:
      return { kind: "finalizing", sessionId, title, stage: s.stage, progress: typeof s.progress === "number" ? s.progress : 0 };
  }
}

/** The next state; the same object when nothing changed. */
export function reduceFinalize(state: FinalizeState, action: FinalizeAction): FinalizeState {
  const { phase } = state;
  switch (action.type) {
    case "dismiss": {
      if (phase.kind === "idle" || phase.kind === "hidden") return state;
      const dismissed = new Set(state.dismissed);
      dismissed.add(`${phaseSession(phase)}:${phase.kind}`);
      return { phase: { kind: "hidden" }, dismissed };
    }
    case "snapshot":
      if (action.snap) return { ...state, phase: { kind: "recording", snap: action.snap } };
      return phase.kind === "recording" ? { ...state, phase: { kind: "idle" } } : state;
    case "finalize": {
      const next = phaseFromStatus(phase, action.sessionId, action.title, action.status, action.staleStage);
      const hide = state.dismissed.has(`${action.sessionId}:${next.kind}`);
      return { ...state, phase: hide ? { kind: "hidden" } : next };
    }
    case "enrich-done":
      if (phase.kind !== "done" || phase.sessionId !== action.sessionId) return state;
      return { ...state, phase: { ...phase, hadAi: action.hadAi } };
  }
}

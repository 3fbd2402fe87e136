// What the finalize card shows, as data: the phases, the stage names and the reducer that moves
// between them. No timers or calls here, so the rules can be checked as tables.
import type { RecordingSnapshot } from "../../stores/recordingSnapshot";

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
  | { kind: "done"; sessionId: string; title: Title; hadAi: boolean }
  | { kind: "interrupted"; sessionId: string; title: Title; lastStage: string };

/** `read_finalize_status`'s answer. */
export interface FinalizeStatus {
  stage: string;
  progress?: number;
  message?: string | null;
  updated_at_unix?: number;
}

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
    case "error":
      return {
        kind: "interrupted",
        sessionId,
        title,
        lastStage: staleStage ?? (current.kind === "finalizing" && current.sessionId === sessionId ? current.stage : "finalizing"),
      };
    case "awaiting-labels":
      return { kind: "needs-labels", sessionId, title, clusters: clustersFromMessage(s.message) };
    case "done":
      return { kind: "done", sessionId, title, hadAi: false };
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

// The page-wide finalize phase and its poller: the running recording, then the cascade of the session
// it left behind (or of any session the library reports changed), read once a second.
import { api } from "../../api/client";
import { subscribeLibraryChanged } from "../../stores/libraryChanged";
import { currentRecordingSnapshot, recordingActive, subscribeRecordingSnapshot } from "../../stores/recordingSnapshot";
import {
  initialFinalizeState,
  isStale,
  reduceFinalize,
  type FinalizeAction,
  type FinalizePhase,
  type FinalizeStatus,
  type Title,
} from "./phase";

export const POLL_MS = 1000;

let state = initialFinalizeState();
const listeners = new Set<() => void>();
let started = false;

function dispatch(action: FinalizeAction) {
  const next = reduceFinalize(state, action);
  if (next === state) return;
  state = next;
  for (const l of [...listeners]) l();
}

export function currentFinalizePhase(): FinalizePhase {
  return state.phase;
}

/** Hides the current phase and keeps it hidden for this session and kind. */
export function dismissFinalizePhase() {
  dispatch({ type: "dismiss" });
}

// ---- Poller ----

interface Target {
  sessionId: string;
  title: Title;
}
let target: Target | null = null;
let timer: ReturnType<typeof setInterval> | null = null;

function stopPoller() {
  if (timer) clearInterval(timer);
  timer = null;
  target = null;
}

async function tick() {
  const t = target;
  if (!t) return;
  let status: FinalizeStatus | null;
  try {
    status = await api.readFinalizeStatus(t.sessionId);
  } catch {
    return; // the next tick tries again
  }
  // An answer for a target that was stopped or replaced meanwhile is stale.
  if (target !== t || !status || typeof status.stage !== "string") return;
  if (isStale(status, Date.now() / 1000)) {
    dispatch({ type: "finalize", sessionId: t.sessionId, title: t.title, status: { ...status, stage: "error" }, staleStage: status.stage });
    stopPoller();
    return;
  }
  dispatch({ type: "finalize", sessionId: t.sessionId, title: t.title, status });
  if (status.stage !== "done" && status.stage !== "error") return;
  stopPoller();
  if (status.stage === "done") {
    let hadAi = false;
    try {
      hadAi = !!(await api.summaryLoad(t.sessionId));
    } catch {
      // No summary.
    }
    dispatch({ type: "enrich-done", sessionId: t.sessionId, hadAi });
  }
}

/** Follows a session's finalize; a running poller only takes the new target. A start without a title
 * keeps the one already held for that session, by the poller or by the phase shown: the back end
 * announces a failed cascade after writing its status, so that start can come once the poller has
 * stopped on the failure. */
export function startFinalizePoller(sessionId: string, title?: Title) {
  const shown = state.phase;
  const shownTitle = "sessionId" in shown && shown.sessionId === sessionId ? shown.title : undefined;
  target = { sessionId, title: title ?? (target?.sessionId === sessionId ? target.title : shownTitle) };
  if (timer) return;
  timer = setInterval(() => void tick(), POLL_MS);
  void tick();
}

// ---- Listeners, started by the first subscriber ----

function startListeners() {
  started = true;
  const first = currentRecordingSnapshot();
  if (recordingActive(first)) dispatch({ type: "snapshot", snap: first });
  subscribeRecordingSnapshot(() => {
    const snap = currentRecordingSnapshot();
    const before = state.phase;
    dispatch({ type: "snapshot", snap: recordingActive(snap) ? snap : null });
    if (before.kind === "recording" && !recordingActive(snap) && before.snap.session_id) startFinalizePoller(before.snap.session_id);
  });
  subscribeLibraryChanged((e) => {
    if (!e.session_id) return; // the page became visible: nothing to follow
    startFinalizePoller(e.session_id);
  });
}

export function subscribeFinalizePhase(listener: () => void): () => void {
  if (!started) startListeners();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Back to a fresh page's state (tests). */
export function resetFinalizeStore() {
  stopPoller();
  state = initialFinalizeState();
}

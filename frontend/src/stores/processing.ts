// The processing hand-off in its least form: stop the capture, then finalize and summarize; one job
// per session at a time.
import { api } from "../api/client";

export type ProcessingMode = "cascade" | string;

export interface StartProcessing {
  sessionId: string;
  title?: string | null;
  mode?: ProcessingMode;
  promptId?: string | null;
  alreadyStopped?: boolean;
}

const processing = new Set<string>();
const listeners = new Set<() => void>();
const tell = () => [...listeners].forEach((l) => l());

export const isProcessing = (sessionId: string) => processing.has(sessionId);

export function subscribeProcessing(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

/** Runs `job` with the session in the processing set; a session already there runs nothing. */
async function holding(sessionId: string, job: () => Promise<void>): Promise<void> {
  if (processing.has(sessionId)) return;
  processing.add(sessionId);
  tell();
  try {
    await job();
  } finally {
    processing.delete(sessionId);
    tell();
  }
}

/** Runs a session's finalize cascade. The finalize card reports how it ends, a failure included (the
 * cascade writes where it stopped and why), so a failure is only logged here. */
export function startProcessing(p: StartProcessing): Promise<void> {
  if ((p.mode ?? "cascade") !== "cascade") return Promise.resolve();
  return holding(p.sessionId, async () => {
    if (!p.alreadyStopped) await api.stopRecording().catch(() => undefined);
    try {
      await api.recordingFinalizeAndSummarize({ session_id: p.sessionId });
    } catch (e) {
      console.error(`finalize (cascade) for ${p.sessionId} failed:`, e);
    }
  });
}

/** Continues a cascade that paused for speaker labels, without the gate; failures go to the console. */
export function resumeFinalize(sessionId: string): Promise<void> {
  return holding(sessionId, async () => {
    try {
      await api.recordingResumeFinalize({ session_id: sessionId });
    } catch (e) {
      console.error(`resume-finalize for ${sessionId} failed:`, e);
    }
  });
}

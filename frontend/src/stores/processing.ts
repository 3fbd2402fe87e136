// The page-wide runner of a meeting's long jobs (cascade, summary, re-transcription, polish): one job
// per session at a time, each reported through its notice.
import { api } from "../api/client";
import { polishBody } from "../views/session/summaryLogic";
import { diarizeOnce } from "./diarize";
import { dismissNotice, noticeActionFailed, showNotice } from "./notices";
import { ignoreBackgroundFailure, isNotRecording } from "../api/failures";
import { messageOf } from "../api/format";

export type ProcessingMode = "cascade" | "regen-summary" | "regen-transcript" | "polish-transcript";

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


async function regenSummary(sessionId: string, promptId: string | null | undefined) {
  const id = `regen-summary:${sessionId}`;
  showNotice({ id, severity: "working", title: "Generating summary…" });
  try {
    try {
      await api.summaryRegenerate(sessionId, promptId ?? null);
    } catch (e) {
      // A meeting never transcribed: the cascade builds the transcript, then the summary.
      if (!messageOf(e).toLowerCase().includes("transcript")) throw e;
      await api.recordingFinalizeAndSummarize({ session_id: sessionId, skip_label_gate: true });
    }
    showNotice({ id, severity: "done", title: "Summary ready", autoDismissMs: 4000 });
  } catch (e) {
    showNotice({ id, severity: "error", title: "Summary generation failed", body: messageOf(e), autoDismissMs: 8000 });
    throw e;
  }
}

async function regenTranscript(sessionId: string, title: string | null | undefined) {
  const id = `regen-transcript:${sessionId}`;
  showNotice({ id, severity: "working", title: "Re-transcribing…" });
  try {
    await api.transcribe({ session_id: sessionId });
    await api.dedup({ session_id: sessionId });
    await api.markSessionComplete(sessionId);
  } catch (e) {
    showNotice({ id, severity: "error", title: "Re-transcription failed", body: messageOf(e), autoDismissMs: 8000 });
    throw e;
  }
  dismissNotice(id);
  // The speaker notices report how the grouping ends.
  void ignoreBackgroundFailure(diarizeOnce(sessionId, title ?? null));
}

async function polishTranscript(sessionId: string) {
  const id = `polish:${sessionId}`;
  showNotice({ id, severity: "working", title: "Polishing transcript…" });
  try {
    const a = await api.polish({ session_id: sessionId });
    if (a.batches === 0) {
      showNotice({ id, severity: "info", title: "Nothing to polish", body: "No AI provider is configured, or the transcript is empty.", autoDismissMs: 6000 });
      return;
    }
    showNotice({ id, severity: "done", title: "Transcript polished", body: polishBody(a.segments_polished, a.failed_batches), autoDismissMs: 5000 });
  } catch (e) {
    showNotice({ id, severity: "error", title: "Polish failed", body: messageOf(e), autoDismissMs: 8000 });
    throw e;
  }
}

/** Stops the recording before its finalize; one already stopped (from the mini window) is no failure.
 * A stop that failed otherwise says why, and the meeting is not finalized while it may still record. */
async function stopForFinalize(): Promise<boolean> {
  try {
    await api.stopRecording();
    return true;
  } catch (e) {
    if (isNotRecording(e)) return true;
    noticeActionFailed("stop the recording", e);
    return false;
  }
}

/** Runs one job for a session. The finalize card reports how a cascade ends, so its failure is only logged. */
export function startProcessing(p: StartProcessing): Promise<void> {
  const mode = p.mode ?? "cascade";
  return holding(p.sessionId, async () => {
    try {
      if (mode === "regen-summary") await regenSummary(p.sessionId, p.promptId);
      else if (mode === "regen-transcript") await regenTranscript(p.sessionId, p.title);
      else if (mode === "polish-transcript") await polishTranscript(p.sessionId);
      else {
        if (!p.alreadyStopped && !(await stopForFinalize())) return;
        await api.recordingFinalizeAndSummarize({ session_id: p.sessionId });
      }
    } catch (e) {
      console.error(`finalize (${mode}) for ${p.sessionId} failed:`, e);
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

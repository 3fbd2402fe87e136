// The processing hand-off in its least form: stop the capture, then finalize and summarize.
import { api } from "../api/client";
import { errorText } from "../api/format";
import { showNotice } from "./notices";

export type ProcessingMode = "cascade" | string;

export interface StartProcessing {
  sessionId: string;
  title?: string | null;
  mode?: ProcessingMode;
  promptId?: string | null;
  alreadyStopped?: boolean;
}

/** Runs a session's finalize cascade; a failure becomes the "session-status" notice. */
export async function startProcessing(p: StartProcessing): Promise<void> {
  if ((p.mode ?? "cascade") !== "cascade") return;
  if (!p.alreadyStopped) await api.stopRecording().catch(() => undefined);
  try {
    await api.recordingFinalizeAndSummarize({ session_id: p.sessionId });
  } catch (e) {
    showNotice({ id: "session-status", severity: "error", title: `Processing ${p.title || "the meeting"} failed`, body: errorText(e) });
  }
}

/** Continues an interrupted finalize from where it stopped. */
export async function resumeFinalize(sessionId: string, title?: string | null): Promise<void> {
  try {
    await api.recordingResumeFinalize({ session_id: sessionId });
  } catch (e) {
    showNotice({ id: "session-status", severity: "error", title: `Processing ${title || "the meeting"} failed`, body: errorText(e) });
  }
}

// The "session-status" notice that stands for each finalize phase.
import type { Notice } from "../../stores/notices";
import { isMissingModel, stageLabel, stepText, type FinalizePhase } from "./phase";

export const CARD_ID = "session-status";
export const DONE_DISMISS_MS = 8000;

/** `finalize_recovery`'s answer, kept only when it says the cascade failed for good. */
export interface FailedRecovery {
  sessionId: string;
  reason?: string | null;
}

export interface CardActions {
  openRecording: () => void;
  openSession: (sessionId: string, showSummary: boolean) => void;
  openHelp: () => void;
  openModels: () => void;
  labelSpeakers: (sessionId: string, title: string | null | undefined) => void;
  later: (sessionId: string, title: string | null | undefined) => void;
  resume: (sessionId: string, title: string | null | undefined) => void;
  retry: (sessionId: string) => void;
  keep: () => void;
}

const plural = (k: number) => `${k} new ${k === 1 ? "voice" : "voices"} to label`;

/** The notice for a phase, or null when the card withdraws; `shownSessionId` is the meeting on screen,
 * which the card does not offer to open. */
export function cardNotice(phase: FinalizePhase, recovery: FailedRecovery | null, a: CardActions, shownSessionId: string | null = null): Notice | null {
  switch (phase.kind) {
    case "idle":
    case "hidden":
      return null;
    case "recording": {
      const label = phase.snap.live_mode_label;
      return {
        id: CARD_ID,
        severity: "working",
        title: phase.snap.state === "paused" ? "Paused" : "Recording",
        body: label && label !== "off" ? `Transcribing live: ${label}` : undefined,
        actions: [{ label: "Open", onClick: a.openRecording }],
      };
    }
    case "finalizing":
      return {
        id: CARD_ID,
        severity: "working",
        title: `Finishing ${phase.title || "recording"}`,
        body: stepText(phase.stage),
        progress: phase.progress,
      };
    case "needs-labels": {
      const { sessionId, title } = phase;
      return {
        id: CARD_ID,
        severity: "warning",
        title: `${title || "Recording"} is ready`,
        body: plural(phase.clusters.length),
        actions: [
          { label: "Label speakers", primary: true, onClick: () => a.labelSpeakers(sessionId, title) },
          { label: "Later", onClick: () => a.later(sessionId, title) },
        ],
      };
    }
    case "done": {
      const { sessionId, hadAi } = phase;
      if (hadAi === null) return null;
      const name = phase.title || "Recording";
      const actions = sessionId === shownSessionId ? [] : [{ label: "Open", onClick: () => a.openSession(sessionId, true) }];
      if (!hadAi)
        actions.push({ label: "Copy prompt", onClick: () => a.openSession(sessionId, false) }, { label: "Want AI? →", onClick: a.openHelp });
      return {
        id: CARD_ID,
        severity: "done",
        title: hadAi ? `${name} ready ✓` : `${name} transcribed ✓`,
        body: hadAi ? "Transcript · summary" : "Transcribed · no AI summary",
        actions,
        autoDismissMs: DONE_DISMISS_MS,
      };
    }
    case "interrupted": {
      const { sessionId, title } = phase;
      if (recovery && recovery.sessionId === sessionId)
        return {
          id: CARD_ID,
          severity: "error",
          title: `Couldn't finish ${title || "recording"}`,
          body: recovery.reason ? `${recovery.reason} Your audio is saved.` : "We couldn't finish processing this recording.",
          actions: [
            { label: "Retry", primary: true, onClick: () => a.retry(sessionId) },
            { label: "Keep as-is", onClick: a.keep },
          ],
        };
      // The failure's own sentence goes under the stage; a missing model is fixed in the model list.
      const fix = isMissingModel(phase.reason) ? [{ label: "Open models", primary: true, onClick: a.openModels }] : [];
      return {
        id: CARD_ID,
        severity: "error",
        title: `${title || "Recording"} didn't finish`,
        body: `Stopped at: ${stageLabel(phase.lastStage)}${phase.reason ? `\n${phase.reason}` : ""}`,
        actions: [
          ...fix,
          { label: "Resume", primary: fix.length === 0, onClick: () => a.resume(sessionId, title) },
          { label: "Keep as-is", onClick: a.keep },
        ],
      };
    }
  }
}

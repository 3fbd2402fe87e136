// Publishes the finalize phase as the "session-status" notice; draws nothing itself.
import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { dismissNotice, showNotice } from "../../stores/notices";
import { resumeFinalize } from "../../stores/processing";
import { CARD_ID, cardNotice, type FailedRecovery } from "./cardNotice";
import { currentFinalizePhase, dismissFinalizePhase, startFinalizePoller, subscribeFinalizePhase } from "./finalizeStore";
import { openLabelGate } from "./labelGate";

export interface FinalizeProgressCardProps {
  openRecording: () => void;
  openSession: (sessionId: string, showSummary: boolean) => void;
  openHelp: () => void;
  /** Where the speech models are installed. */
  openModels: () => void;
  /** The root's resume: `retry_finalize`, then follow the session again. */
  resume: (sessionId: string, title: string | null | undefined) => void;
}

export function FinalizeProgressCard(p: FinalizeProgressCardProps) {
  const [phase, setPhase] = useState(currentFinalizePhase);
  const [recovery, setRecovery] = useState<FailedRecovery | null>(null);

  useEffect(() => subscribeFinalizePhase(() => setPhase(currentFinalizePhase())), []);

  // An interruption may be a failure the back end gave up on; that one offers Retry instead.
  const interruptedId = phase.kind === "interrupted" ? phase.sessionId : null;
  useEffect(() => {
    setRecovery(null);
    if (!interruptedId) return;
    let live = true;
    api
      .finalizeRecovery(interruptedId)
      .then((r) => {
        const rec = r as { failed?: boolean; reason?: string | null } | null;
        if (live && rec?.failed === true) setRecovery({ sessionId: interruptedId, reason: rec.reason });
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [phase, interruptedId]);

  useEffect(() => {
    const n = cardNotice(phase, recovery, {
      openRecording: p.openRecording,
      openSession: p.openSession,
      openHelp: p.openHelp,
      openModels: p.openModels,
      labelSpeakers: openLabelGate,
      later: (sessionId, title) => {
        startFinalizePoller(sessionId, title);
        void resumeFinalize(sessionId);
        dismissFinalizePhase();
      },
      resume: p.resume,
      retry: (sessionId) => void api.retryFinalize(sessionId).catch((e) => console.error("retry_finalize failed:", e)),
      keep: dismissFinalizePhase,
    });
    if (n) showNotice(n);
    else dismissNotice(CARD_ID);
    // The root's callbacks change identity on every render; the notice follows the phase only.
  }, [phase, recovery]);

  return null;
}

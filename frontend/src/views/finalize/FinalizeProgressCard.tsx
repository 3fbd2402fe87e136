// Publishes the finalize phase as the "session-status" notice; draws nothing itself.
import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { dismissNotice, showNotice } from "../../stores/notices";
import { resumeFinalize } from "../../stores/processing";
import { CARD_ID, cardNotice, type FailedRecovery } from "./cardNotice";
import { currentFinalizePhase, dismissFinalizePhase, startFinalizePoller, subscribeFinalizePhase } from "./finalizeStore";
import { openLabelGate, subscribeLabelGate, voicesLeftToLabel, type GateSpeaker } from "./labelGate";
import { subscribeLibraryChanged } from "../../stores/libraryChanged";
import { ignoreBackgroundFailure } from "../../api/failures";

export interface FinalizeProgressCardProps {
  openRecording: () => void;
  openSession: (sessionId: string, showSummary: boolean) => void;
  openHelp: () => void;
  /** Where the speech models are installed. */
  openModels: () => void;
  /** The recording screen is shown: the card that offers to open it would only cover its captions. */
  onRecordingScreen?: boolean;
  /** The meeting the library shows now: the card offers no "Open" of it. */
  shownSessionId?: string | null;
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
    // The interrupted card shows either way; only an earlier failure's reason is missing.
    void ignoreBackgroundFailure(
      api
        .finalizeRecovery(interruptedId)
        .then((r) => {
          const rec = r;
          if (live && rec?.failed === true) setRecovery({ sessionId: interruptedId, reason: rec.reason });
        }),
    );
    return () => {
      live = false;
    };
  }, [phase, interruptedId]);

  // The card counts the voices still unnamed now, not those the cascade stopped for: a name given
  // since then takes one off, and the card closes when none is left.
  const gateSession = phase.kind === "needs-labels" ? phase.sessionId : null;
  const [speakers, setSpeakers] = useState<{ sessionId: string; list: GateSpeaker[] } | null>(null);
  useEffect(() => {
    setSpeakers(null);
    if (!gateSession) return;
    let live = true;
    const load = () =>
      // The gate reads the speakers again at the next library change.
      void ignoreBackgroundFailure(
        api
          .listSessionSpeakers(gateSession)
          .then((l) => live && Array.isArray(l) && setSpeakers({ sessionId: gateSession, list: l })),
      );
    void load();
    const stopLibrary = subscribeLibraryChanged((e) => (e.session_id === gateSession || e.session_id === "") && void load());
    const stopGate = subscribeLabelGate(() => void load());
    return () => {
      live = false;
      stopLibrary();
      stopGate();
    };
  }, [gateSession]);
  const left = phase.kind === "needs-labels" && speakers?.sessionId === phase.sessionId ? voicesLeftToLabel(phase.clusters, speakers.list) : null;
  const shown = phase.kind === "needs-labels" && left ? { ...phase, clusters: left } : phase;
  const allNamed = phase.kind === "needs-labels" && phase.clusters.length > 0 && left?.length === 0;

  useEffect(() => {
    const n = allNamed || (p.onRecordingScreen && phase.kind === "recording") ? null : cardNotice(shown, recovery, {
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
    }, p.shownSessionId ?? null);
    if (n) showNotice(n);
    else dismissNotice(CARD_ID);
    // The root's callbacks change identity on every render; the notice follows the phase only.
  }, [phase, recovery, speakers, p.onRecordingScreen, p.shownSessionId]);

  return null;
}

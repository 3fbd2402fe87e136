// The pause for new voices: a dimmed layer with the speakers of the session, left with "Save" once
// every speaker has a name, else "Finish later". Either way the cascade goes on without the gate.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { api } from "../../api/client";
import { ignoreBackgroundFailure } from "../../api/failures";
import { subscribeLibraryChanged } from "../../stores/libraryChanged";
import { resumeFinalize } from "../../stores/processing";
import "../../styles/finalize.css";
import { SpeakersEditor } from "../speakers/SpeakersEditor";
import { dismissFinalizePhase, startFinalizePoller } from "./finalizeStore";
import { allLabelled, closeLabelGate, noteLabelsChanged, currentLabelGate, subscribeLabelGate, type GateSpeaker } from "./labelGate";

/** A full-window dimmed layer centring one panel; a click beside the panel calls `onOutside`. */
export function GateScrim({ onOutside, label, children }: { onOutside: () => void; label: string; children: ReactNode }) {
  return (
    <div className="gate-scrim" onClick={(e) => e.target === e.currentTarget && onOutside()}>
      <div className="gate-scrim__panel" role="dialog" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export function LabelSpeakersGate() {
  const [gate, setGate] = useState(currentLabelGate);
  const [speakers, setSpeakers] = useState<GateSpeaker[]>([]);

  useEffect(() => subscribeLabelGate(() => setGate(currentLabelGate())), []);

  const sessionId = gate.open ? gate.sessionId : undefined;
  const load = useCallback(
    (isLive: () => boolean = () => true) =>
      sessionId
        ? // Unread, the gate offers "Finish later"; the editor below says why it shows no speakers.
          ignoreBackgroundFailure(api.listSessionSpeakers(sessionId), []).then((l) => isLive() && setSpeakers(Array.isArray(l) ? l : []))
        : Promise.resolve(),
    [sessionId],
  );
  useEffect(() => {
    setSpeakers([]);
    if (!sessionId) return;
    let live = true;
    const isLive = () => live;
    void load(isLive);
    const stop = subscribeLibraryChanged((e) => {
      if (e.session_id === sessionId || e.session_id === "") void load(isLive);
    });
    return () => {
      live = false;
      stop();
    };
  }, [sessionId, load]);

  if (!sessionId) return null;

  const finish = () => {
    startFinalizePoller(sessionId, gate.title);
    void resumeFinalize(sessionId);
    dismissFinalizePhase();
    closeLabelGate();
  };
  const done = allLabelled(speakers);
  return (
    <GateScrim onOutside={finish} label="Label speakers">
      <h2 className="label-gate__title">Label speakers</h2>
      <SpeakersEditor sessionId={sessionId} title={gate.title ?? null} invitees={[]} onChanged={() => void load().then(noteLabelsChanged)} />
      <div className="label-gate__actions">
        <button className={done ? "btn btn--primary" : "btn"} onClick={finish}>
          {done ? "Save" : "Finish later"}
        </button>
      </div>
    </GateScrim>
  );
}

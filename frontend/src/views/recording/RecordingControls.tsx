// The notebook's foot: pause, or resume and finish; discard behind its confirmation; the error line.
import { forwardRef, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { NavIcon } from "../../components/NavIcon";
import { resetLiveTranscript } from "../../stores/liveTranscript";
import type { Stage } from "./recordingLogic";

export interface RecordingControlsProps {
  stage: Stage;
  error: string | null;
  onPause: () => void;
  onResume: () => void;
  onFinish: () => void;
  onDiscarded: () => void;
}

export const RecordingControls = forwardRef<HTMLDivElement, RecordingControlsProps>(function RecordingControls(p, foot) {
  const [discardOpen, setDiscardOpen] = useState(false);
  const paused = p.stage === "stopped";
  // The control a press replaces (Start, Pause, Resume) takes the focus with it to the one that
  // follows, rather than leaving it on the page's body.
  const main = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const at = document.activeElement;
    if (at === null || at === document.body || !at.isConnected) main.current?.focus();
  }, [p.stage]);
  return (
    <>
      <div className="notebook__foot" ref={foot}>
        <div className="notebook__controls">
          {paused ? (
            <>
              <button ref={main} className="btn btn--big btn--resume" onClick={p.onResume}>
                ▶ Resume
              </button>
              <button className="btn btn--big btn--primary" onClick={p.onFinish}>
                ✦ Finish &amp; summarize
              </button>
            </>
          ) : (
            <button ref={main} className="btn btn--big btn--stop" disabled={p.stage === "stopping" || p.stage === "starting"} onClick={p.onPause}>
              ❚❚ {p.stage === "stopping" ? "Pausing…" : "Pause recording"}
            </button>
          )}
          <button className="btn btn--danger" title="Stop and permanently delete this recording" onClick={() => setDiscardOpen(true)}>
            <NavIcon name="trash" className="btn__icon" />
            Discard
          </button>
        </div>
        {p.error && <p className="rec-error rec-error--foot">{p.error}</p>}
      </div>
      {discardOpen && (
        <ConfirmDialog
          title="Discard recording?"
          body="The audio and transcript captured so far will be permanently deleted. This can't be undone."
          confirmLabel="Discard"
          danger
          onCancel={() => setDiscardOpen(false)}
          onConfirm={async () => {
            await api.cancelRecording();
            resetLiveTranscript(null);
            p.onDiscarded();
          }}
        />
      )}
    </>
  );
});

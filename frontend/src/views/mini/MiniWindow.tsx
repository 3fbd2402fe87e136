// The mini window's frame: status bar, the last live lines, and the controls.
import { useEffect, useReducer } from "react";
import { api } from "../../api/client";
import { currentRecordingSnapshot, subscribeRecordingSnapshot } from "../../stores/recordingSnapshot";
import { liveTranscript, subscribeLiveTranscript } from "../../stores/liveTranscript";

export function MiniWindow() {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribeRecordingSnapshot(redraw), []);
  useEffect(() => subscribeLiveTranscript(redraw), []);
  const snap = currentRecordingSnapshot();
  const state = snap?.state;
  const lines = liveTranscript().finals.filter((e) => !("marker" in e)).slice(-3) as { text: string }[];
  return (
    <div className="mini">
      <div className="mini__bar" onMouseDown={() => void api.showMainWindow().catch(() => undefined)}>
        <span className={`mini__dot${state === "recording" ? " mini__dot--rec" : state === "paused" ? " mini__dot--paused" : ""}`} />
        <span className="mini__time">{state === "recording" || state === "paused" ? "" : "0:00"}</span>
        <span className="mini__mode">{snap?.live_mode_label ?? ""}</span>
        <button className="mini__expand" title="Open Tamsu" onClick={() => void api.showMainWindow().catch(() => undefined)}>
          ⤢
        </button>
      </div>
      <div className="mini__transcript">
        {lines.length === 0 ? (
          <p className="mini__placeholder">Live captions appear here while recording.</p>
        ) : (
          lines.map((l, i) => (
            <p key={i} className="mini__bubble">
              {l.text}
            </p>
          ))
        )}
      </div>
      <div className="mini__controls">
        <button className="mini__btn mini__btn--rec">Record</button>
        <button className="mini__btn mini__btn--stop">Stop</button>
      </div>
    </div>
  );
}

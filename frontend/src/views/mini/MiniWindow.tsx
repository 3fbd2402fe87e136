// The mini window: recording state and time, the other side's last lines, and the controls.
import { useEffect, useLayoutEffect, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { missedSpeechText } from "../../components/live/liveText";
import { liveTranscript, resetLiveTranscript, subscribeLiveTranscript } from "../../stores/liveTranscript";
import { askConfirm } from "../../stores/confirm";
import { currentRecordingSnapshot, subscribeRecordingSnapshot } from "../../stores/recordingSnapshot";
import { useVisibleInterval } from "../../stores/visibility";
import { elapsedSince } from "../recording/recordingLogic";
import { isNotRecording } from "../../api/failures";
import { useActionFailure } from "../../components/useActionFailure";
import { dragRegionProps } from "./dragRegion";
import { messageOf, miniLines, miniTime } from "./miniLogic";

export function MiniWindow() {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribeRecordingSnapshot(redraw), []);
  const t = useSyncExternalStore(subscribeLiveTranscript, liveTranscript);
  const snap = currentRecordingSnapshot();
  const state = snap?.state;
  const active = state === "recording" || state === "paused";
  const startedAt = snap?.started_at_unix_seconds;
  const [elapsed, setElapsed] = useState(0);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const action = useActionFailure();
  const area = useRef<HTMLDivElement>(null);

  const tick = () => {
    if (typeof startedAt === "number") setElapsed(elapsedSince(startedAt, Date.now()));
  };
  useEffect(() => {
    if (state === "recording") tick();
  }, [state, startedAt]);
  useVisibleInterval(tick, 1000, state === "recording");

  const lines = miniLines(t.finals);
  const interim = t.interimSystem;
  useLayoutEffect(() => {
    const el = area.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [t.finals, interim]);

  const stop = async () => {
    const ok = await askConfirm({ title: "Stop recording?", body: "Stops capture and starts finalizing this meeting.", confirmLabel: "Stop", danger: true });
    if (!ok) return;
    // The main window shows the finalizing meeting; a stop that failed keeps this window and says why.
    // A recording that had ended already (stopped in the main window, or on a full disk) is no failure.
    const stopped = await action.run("stop the recording", () => api.stopRecording().catch((e) => (isNotRecording(e) ? null : Promise.reject(e))));
    if (stopped) await action.run("show the main window", () => api.showMainWindow());
  };

  const record = async () => {
    setError(null);
    setStarting(true);
    try {
      const [sources, ms] = await Promise.all([api.listAudioSources(), api.machineSettings()]);
      const mics = Array.isArray(sources) ? sources.filter((s) => s?.kind === "mic") : [];
      const preferred = ms?.settings?.default_mic_source_id;
      const id = mics.some((m) => m.id === preferred) ? preferred : mics[0]?.id;
      if (typeof id !== "number" || id <= 0) {
        setError("No microphone detected.");
        return;
      }
      resetLiveTranscript(null);
      await api.startRecording({ mic_source_id: id, system_source_id: null, session_id: null, title: null });
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setStarting(false);
    }
  };

  return (
    <div className="mini">
      <div className="mini__bar" {...dragRegionProps}>
        <span
          className={`mini__dot${state === "recording" ? " mini__dot--rec" : state === "paused" ? " mini__dot--paused" : ""}`}
          aria-label={`Recording ${snap ? (state ?? "idle") : "idle"}`}
        />
        <span className="mini__time">{miniTime(state, elapsed)}</span>
        <svg className="mini__mic" width="12" height="12" viewBox="0 0 24 24" aria-hidden="true">
          <title>microphone</title>
          <path
            fill="currentColor"
            d="M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.92V21h2v-3.08A7 7 0 0 0 19 11h-2z"
          />
        </svg>
        <button style={{ marginLeft: "auto" }} className="mini__expand" title="Restore main window" aria-label="Restore main window" onClick={() => void action.run("show the main window", () => api.showMainWindow())}>
          ⤢
        </button>
      </div>
      <div className="mini__transcript" ref={area} role="log" aria-live="polite">
        {action.failure && (
          <p className="mini__failure" role="alert" style={{ color: "var(--danger)" }}>
            {action.failure}
          </p>
        )}
        {!active ? (
          error ? (
            <p style={{ color: "var(--danger)" }}>{error}</p>
          ) : (
            <p className="mini__placeholder">No active recording</p>
          )
        ) : lines.length === 0 && !interim ? (
          <p className="mini__placeholder">Waiting for others to speak…</p>
        ) : (
          <>
            {lines.map((l, i) => (
              <p key={i} className="mini__bubble">
                {"marker" in l ? missedSpeechText(l) : l.text}
              </p>
            ))}
            {interim && <p className="mini__bubble mini__interim">{interim.text}</p>}
          </>
        )}
      </div>
      <div className="mini__controls">
        {active ? (
          <>
            <button
              className="mini__btn"
              onClick={() =>
                void (state === "paused"
                  ? action.run("resume the recording", () => api.resumeRecording())
                  : action.run("pause the recording", () => api.pauseRecording()))
              }
            >
              {state === "paused" ? "Resume" : "Pause"}
            </button>
            <button className="mini__btn mini__btn--stop" onClick={() => void stop()}>
              Stop
            </button>
          </>
        ) : (
          <button className="mini__btn mini__btn--rec" disabled={starting} onClick={() => void record()}>
            {starting ? "Starting…" : "● Record"}
          </button>
        )}
      </div>
    </div>
  );
}

// The notebook's clock: wall-clock seconds since the start, so a pause counts once resumed.
import { useCallback, useEffect, useState } from "react";
import { useVisibleInterval } from "../../stores/visibility";
import { clockText, elapsedSince, type Stage } from "./recordingLogic";

export function RecordingClock(p: { stage: Stage; startedAt: number | null; pausedAt: number | null }) {
  const { stage, startedAt } = p;
  const [elapsed, setElapsed] = useState(() => (startedAt === null ? 0 : elapsedSince(startedAt, Date.now())));
  const tick = useCallback(() => {
    if (startedAt !== null) setElapsed(elapsedSince(startedAt, Date.now()));
  }, [startedAt]);
  useEffect(() => {
    if (stage === "recording") tick();
  }, [stage, tick]);
  useVisibleInterval(tick, 1000, stage === "recording" && startedAt !== null);
  return <span className="rec-clock">{clockText(stage, elapsed, p.pausedAt)}</span>;
}

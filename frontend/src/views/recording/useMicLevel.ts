// The running recording's microphone level, from its mic-level peaks; 0 while not recording.
import { useEffect, useState } from "react";
import { levelFromPeak } from "./recordingLogic";
import { useShellEvent } from "./useShellEvent";

export function useMicLevel(recording: boolean): number {
  const [level, setLevel] = useState(0);
  useEffect(() => {
    if (!recording) setLevel(0);
  }, [recording]);
  useShellEvent<{ peak?: number | null } | null>("recording:mic-level", (p) => setLevel(levelFromPeak(p?.peak)), recording);
  return level;
}

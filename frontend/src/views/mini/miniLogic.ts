// The mini window's time and lines.
import { formatDuration } from "../../api/format";
import type { Entry, MissedSpeechMarker, Turn } from "../../stores/liveTranscript";

export const MINI_LINES = 6;

/** H:MM:SS or M:SS ("—" at zero) while a recording is active, else "--:--". */
export function miniTime(state: string | undefined, elapsed: number): string {
  return state === "recording" || state === "paused" ? formatDuration(elapsed) : "--:--";
}

/** The last six final entries that are neither pause markers nor the user's own mic track. */
export function miniLines(finals: readonly Entry[]): Array<Turn | MissedSpeechMarker> {
  return finals.filter((e): e is Turn | MissedSpeechMarker => !("marker" in e && e.marker === "pause") && (e as { track: string }).track !== "mic").slice(-MINI_LINES);
}

export { messageOf } from "../../api/format";

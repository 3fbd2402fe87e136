// The storage section's clearing job: one per page, so it keeps running and reporting when the section closes.
import { listen } from "../api/bridge";
import { api } from "../api/client";
import { errorText, formatBytes } from "../api/format";
import { ignoreBackgroundFailure } from "../api/failures";

export interface StorageProgress {
  done: number;
  total: number;
  current: string;
}
export interface StorageJobState {
  kind: "delete" | null;
  progress: StorageProgress | null;
  message: string | null;
}

export const DELETE_PROGRESS = "tamsu://recordings/delete_progress";

let state: StorageJobState = { kind: null, progress: null, message: null };
const listeners = new Set<(s: StorageJobState) => void>();

function update(change: Partial<StorageJobState>) {
  state = { ...state, ...change };
  for (const l of [...listeners]) l(state);
}

export const storageJob = (): StorageJobState => state;

export function subscribeStorageJob(l: (s: StorageJobState) => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export async function runStorageJob(kind: "delete", job: () => Promise<string>): Promise<void> {
  if (state.kind !== null) return;
  update({ kind, progress: { done: 0, total: 0, current: "" }, message: null });
  let stop: (() => void) | null = null;
  try {
    // Subscribed before the command goes out, so no progress of this job is missed.
    // Without the progress events the job still ends and says how; only the bar stays still.
    stop = await ignoreBackgroundFailure(listen<StorageProgress>(DELETE_PROGRESS, (e) => update({ progress: e.payload })), null);
    update({ message: await job() });
  } catch (e) {
    update({ message: errorText(e) });
  } finally {
    stop?.();
    update({ kind: null, progress: null });
  }
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

export function clearedSentence(deletedSessions: number, freedBytes: number): string {
  return `Cleared audio from ${plural(deletedSessions, "session")} — freed ${formatBytes(freedBytes)}. Transcripts, summaries and notes were kept.`;
}

export function clearRawAudio(): Promise<void> {
  return runStorageJob("delete", async () => {
    const r = await api.recordingsDeleteAll();
    return clearedSentence(r?.deleted_sessions ?? 0, r?.freed_bytes ?? 0);
  });
}

/** The bar's fill in whole percent; empty while the total is unknown. */
export const progressPercent = (p: StorageProgress): number => (p.total > 0 ? Math.round((p.done / p.total) * 100) : 0);

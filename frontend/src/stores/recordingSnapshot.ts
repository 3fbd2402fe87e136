// The running recording's snapshot, shared by every view of this window.
import { listen } from "../api/bridge";
import { api } from "../api/client";
import { onBecameVisible } from "./visibility";
import type { RecordingSnapshot } from "../api/answers";

export type { RecordingSnapshot } from "../api/answers";

let snapshot: RecordingSnapshot | null = null;
let started = false;
const listeners = new Set<() => void>();

/** Offers a snapshot; one equal in state, session and start time keeps the stored one. */
export function offerSnapshot(next: RecordingSnapshot | null | undefined) {
  const offered = next ?? null;
  if (offered === snapshot) return;
  if (
    offered &&
    snapshot &&
    offered.state === snapshot.state &&
    offered.session_id === snapshot.session_id &&
    offered.started_at_unix_seconds === snapshot.started_at_unix_seconds
  )
    return;
  snapshot = offered;
  for (const l of [...listeners]) l();
}

async function ask() {
  try {
    offerSnapshot(await api.recordingSnapshot());
  } catch {
    // The stored snapshot stays.
  }
}

async function start() {
  started = true;
  try {
    await listen<RecordingSnapshot | null>("recording:snapshot", (e) => offerSnapshot(e.payload));
  } catch {
    // No events: the visibility watcher still refreshes.
  }
  await ask();
}

export function subscribeRecordingSnapshot(listener: () => void): () => void {
  if (!started) void start();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function currentRecordingSnapshot(): RecordingSnapshot | null {
  return snapshot;
}

export function recordingActive(s: RecordingSnapshot | null): boolean {
  return s?.state === "recording" || s?.state === "paused";
}

onBecameVisible(() => void ask());

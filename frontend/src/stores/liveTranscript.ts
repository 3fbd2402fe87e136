// The live transcript of the running recording: finals merged into turns, interims per track, markers.
import { listen, type Unlisten } from "../api/bridge";
import { ignoreBackgroundFailure } from "../api/failures";

export interface Turn {
  track: string;
  text: string;
  start_ms: number;
  end_ms: number;
  isInterim: boolean;
}
export interface PauseMarker {
  marker: "pause";
  at: string;
}
export interface MissedSpeechMarker {
  marker: "missed-speech";
  track: string;
  start_ms: number;
  end_ms: number;
}
export type Entry = Turn | PauseMarker | MissedSpeechMarker;

export interface LiveTranscript {
  sessionId: string | null;
  finals: Entry[];
  interimMic: Turn | null;
  interimSystem: Turn | null;
  liveError: string | null;
}

export interface SegmentEvent {
  track: string;
  kind: { type: string; text?: string; start_ms?: number; end_ms?: number; message?: string };
}

const MISSED_SPEECH_GAP_MS = 2000;
const LIVE_ERROR_MS = 5000;

const initial = (sessionId: string | null): LiveTranscript => ({
  sessionId,
  finals: [],
  interimMic: null,
  interimSystem: null,
  liveError: null,
});

let record: LiveTranscript = initial(null);
let errorTimer: ReturnType<typeof setTimeout> | null = null;
let subscription: Promise<Unlisten> | null = null;
const listeners = new Set<() => void>();

function replace(next: LiveTranscript) {
  record = next;
  for (const l of [...listeners]) l();
}

const isTurn = (e: Entry | undefined): e is Turn => !!e && !("marker" in e);

// The two tracks are recognised apart and their finals can arrive out of time order: a final goes
// in after the last entry that starts no later than it (markers stay where they were put), and joins
// the turn there when that turn is of its track.
function mergeFinal(finals: Entry[], seg: Turn): Entry[] {
  let at = finals.length;
  while (at > 0) {
    const e = finals[at - 1];
    if (isTurn(e) && e.start_ms > seg.start_ms) at--;
    else break;
  }
  const before = finals[at - 1];
  if (isTurn(before) && before.track === seg.track) {
    const a = before.text.trim();
    const b = seg.text.trim();
    const text = a && b ? `${a} ${b}` : a || b;
    return [...finals.slice(0, at - 1), { ...before, text, end_ms: Math.max(before.end_ms, seg.end_ms) }, ...finals.slice(at)];
  }
  return [...finals.slice(0, at), seg, ...finals.slice(at)];
}

/** Applies one "transcript:segment" payload. */
export function applySegment(ev: SegmentEvent) {
  const k = ev.kind ?? { type: "" };
  if (k.type === "possible_missed_speech") {
    const start = k.start_ms ?? 0;
    const end = k.end_ms ?? start;
    const last = record.finals[record.finals.length - 1];
    if (last && "marker" in last && last.marker === "missed-speech" && last.track === ev.track && start <= last.end_ms + MISSED_SPEECH_GAP_MS) {
      const merged = { ...last, end_ms: Math.max(last.end_ms, end) };
      return replace({ ...record, finals: [...record.finals.slice(0, -1), merged] });
    }
    return replace({ ...record, finals: [...record.finals, { marker: "missed-speech", track: ev.track, start_ms: start, end_ms: end }] });
  }
  if (k.type === "error") {
    if (errorTimer) clearTimeout(errorTimer);
    errorTimer = setTimeout(() => {
      errorTimer = null;
      replace({ ...record, liveError: null });
    }, LIVE_ERROR_MS);
    return replace({ ...record, liveError: k.message ?? "" });
  }
  const seg: Turn = { track: ev.track, text: k.text ?? "", start_ms: k.start_ms ?? 0, end_ms: k.end_ms ?? 0, isInterim: k.type === "interim" };
  if (k.type === "final") {
    const finals = mergeFinal(record.finals, seg);
    return replace(ev.track === "system" ? { ...record, finals, interimSystem: null } : { ...record, finals, interimMic: null });
  }
  return replace(ev.track === "mic" ? { ...record, interimMic: seg } : { ...record, interimSystem: seg });
}

export function subscribeLiveTranscript(listener: () => void): () => void {
  if (!subscription) {
    const listening = listen<SegmentEvent>("transcript:segment", (e) => applySegment(e.payload));
    subscription = listening;
    // A refused subscription is asked for again by the next view that subscribes.
    void ignoreBackgroundFailure(listening, null).then((stop) => {
      if (stop === null && subscription === listening) subscription = null;
    });
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function liveTranscript(): LiveTranscript {
  return record;
}

export function resetLiveTranscript(sessionId: string | null) {
  if (errorTimer) clearTimeout(errorTimer);
  errorTimer = null;
  replace(initial(sessionId));
}

export function addPauseMarker(at: string) {
  replace({ ...record, finals: [...record.finals, { marker: "pause", at }] });
}

/** The final turns that end after `sinceMs` as "Me:"/"Others:" lines, and the largest end seen. */
export function transcriptSince(entries: Entry[], sinceMs: number): { text: string; endMs: number } {
  const lines: string[] = [];
  let endMs = sinceMs;
  for (const e of entries) {
    if (!isTurn(e) || e.isInterim || e.end_ms <= sinceMs) continue;
    endMs = Math.max(endMs, e.end_ms);
    const text = e.text.trim();
    if (text) lines.push(`${e.track === "mic" ? "Me" : "Others"}: ${text}`);
  }
  return { text: lines.join("\n"), endMs };
}

// The texts and folds of the live transcript: clock stamps, marker lines, the caption rows the record
// view draws from the store, and the stored live lines folded into turns.
import type { Entry, LiveTranscript, MissedSpeechMarker, Turn } from "../../stores/liveTranscript";

/** A missed-speech marker's length in whole seconds, never below 1. */
export function markerSeconds(m: { start_ms: number; end_ms: number }): number {
  return Math.max(1, Math.round((m.end_ms - m.start_ms) / 1000));
}

export function missedSpeechText(m: { track: string; start_ms: number; end_ms: number }): string {
  const side = m.track === "mic" ? "your mic" : "meeting audio";
  return `[possible missed speech — ${side} was faint for ${markerSeconds(m)}s]`;
}

export const pauseText = (at: string) => `[paused at ${at}]`;

export const isTurn = (e: Entry | undefined | null): e is Turn => !!e && !("marker" in e);

export type CaptionRow =
  | { kind: "pause"; at: string }
  | { kind: "missed"; marker: MissedSpeechMarker }
  | { kind: "turn"; turn: Turn; tail?: string }
  | { kind: "pending"; text: string };

/** The record view's caption list: the finals (the last system turn carrying the pending system
 * text as its tail), else the pending system turn on its own, then the pending mic line. */
export function captionRows(t: Pick<LiveTranscript, "finals" | "interimMic" | "interimSystem">): CaptionRow[] {
  const rows: CaptionRow[] = [];
  const last = t.finals[t.finals.length - 1];
  const tailed = isTurn(last) && last.track === "system";
  t.finals.forEach((e, i) => {
    if (!isTurn(e)) rows.push(e.marker === "pause" ? { kind: "pause", at: e.at } : { kind: "missed", marker: e });
    else if (i === t.finals.length - 1 && tailed && t.interimSystem) rows.push({ kind: "turn", turn: e, tail: t.interimSystem.text });
    else rows.push({ kind: "turn", turn: e });
  });
  if (t.interimSystem && !tailed) rows.push({ kind: "turn", turn: t.interimSystem });
  if (t.interimMic) rows.push({ kind: "pending", text: t.interimMic.text });
  return rows;
}

/** One line of live_transcript.jsonl as `read_live_transcript` answers it. */
export interface StoredLiveLine {
  track: string;
  text: string;
  start_ms: number;
  end_ms: number;
  kind: string;
}

/** Stored lines as entries: a missed-speech line becomes its marker; other lines join the previous
 * turn of the same track, else start a turn. */
export function foldStoredLines(lines: readonly StoredLiveLine[]): Array<Turn | MissedSpeechMarker> {
  const out: Array<Turn | MissedSpeechMarker> = [];
  for (const l of lines) {
    if (l.kind === "possible_missed_speech") {
      out.push({ marker: "missed-speech", track: l.track, start_ms: l.start_ms, end_ms: l.end_ms });
      continue;
    }
    const prev = out[out.length - 1];
    if (isTurn(prev) && prev.track === l.track) {
      const text = [prev.text.trim(), (l.text ?? "").trim()].filter((s) => s !== "").join(" ");
      out[out.length - 1] = { ...prev, text, end_ms: Math.max(prev.end_ms, l.end_ms) };
    } else {
      out.push({ track: l.track, text: (l.text ?? "").trim(), start_ms: l.start_ms, end_ms: l.end_ms, isInterim: false });
    }
  }
  return out;
}

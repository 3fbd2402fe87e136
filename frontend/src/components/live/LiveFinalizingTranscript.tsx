// A finalizing meeting's live turns from the store, or its stored live file when the store moved on.
import { useSyncExternalStore, type ReactNode } from "react";
import { liveTranscript, subscribeLiveTranscript } from "../../stores/liveTranscript";
import { FinalizingBanner } from "./FinalizingBanner";
import { isTurn } from "./liveText";
import { LiveTranscriptFileView } from "./LiveTranscriptFileView";
import { MissedSpeechLine, PlainTurn } from "./LiveTurn";

export function LiveFinalizingTranscript({ sessionId, emptyState }: { sessionId: string; emptyState: ReactNode }) {
  const t = useSyncExternalStore(subscribeLiveTranscript, liveTranscript);
  const items = t.sessionId === sessionId ? t.finals.filter((e) => isTurn(e) || e.marker !== "pause") : [];
  if (items.length === 0) return <LiveTranscriptFileView sessionId={sessionId} banner={<FinalizingBanner />} emptyState={emptyState} />;
  return (
    <>
      <FinalizingBanner />
      {items.map((e, i) =>
        isTurn(e) ? <PlainTurn key={i} track={e.track} text={e.text} /> : e.marker === "missed-speech" ? <MissedSpeechLine key={i} marker={e} /> : null,
      )}
    </>
  );
}

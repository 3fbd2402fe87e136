// The stored live transcript of a session (live_transcript.jsonl), read once per session id.
import { useEffect, useState, type ReactNode } from "react";
import { api } from "../../api/client";
import { ignoreBackgroundFailure } from "../../api/failures";
import { foldStoredLines, isTurn, type StoredLiveLine } from "./liveText";
import { MissedSpeechLine, PlainTurn } from "./LiveTurn";

export interface LiveTranscriptFileViewProps {
  sessionId: string;
  banner: ReactNode;
  emptyState: ReactNode;
}

export function LiveTranscriptFileView({ sessionId, banner, emptyState }: LiveTranscriptFileViewProps) {
  const [read, setRead] = useState<{ sessionId: string; lines: StoredLiveLine[] } | null>(null);

  useEffect(() => {
    let current = true;
    // The stored live file only previews a transcript still being made: unread, the view shows the
    // empty state, which says the transcript is on its way.
    void ignoreBackgroundFailure(api.readLiveTranscript(sessionId), []).then(
      (lines) => current && setRead({ sessionId, lines: Array.isArray(lines) ? lines : [] }),
    );
    return () => {
      current = false;
    };
  }, [sessionId]);

  // An answer for an earlier session id is not this session's.
  if (!read || read.sessionId !== sessionId) return null;
  const entries = foldStoredLines(read.lines);
  if (entries.length === 0) return <>{emptyState}</>;
  return (
    <>
      {banner}
      {entries.map((e, i) => (isTurn(e) ? <PlainTurn key={i} track={e.track} text={e.text} /> : <MissedSpeechLine key={i} marker={e} />))}
    </>
  );
}

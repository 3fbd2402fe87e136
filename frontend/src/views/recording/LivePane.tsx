// The notebook's live transcript pane: the note, the live error, the caption list and the end marker
// that follows new text while the reader is at the bottom.
import { useLayoutEffect, useRef, useState } from "react";
import { CaptionList } from "../../components/live/CaptionList";
import type { LiveTranscript } from "../../stores/liveTranscript";

const FOLLOW_WITHIN_PX = 100;

export function LivePane({ transcript, liveMode }: { transcript: LiveTranscript; liveMode: string | null }) {
  const [noteDismissed, setNoteDismissed] = useState(false);
  const pane = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const empty = transcript.finals.length === 0 && !transcript.interimMic && !transcript.interimSystem;
  // Measured before the new text lands: where the reader was, not where the new text pushes them.
  const near = useRef(true);
  const el = pane.current;
  near.current = !el || el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_WITHIN_PX;

  useLayoutEffect(() => {
    if (near.current) end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [transcript.finals, transcript.interimMic, transcript.interimSystem]);

  return (
    <div className="notebook__transcript" ref={pane}>
      {!noteDismissed && (
        <div className="live-note" role="note">
          <span>
            Live captions are a working view — speaker bleed can briefly duplicate words between you and the other side. The finalized transcript
            removes duplicates. Treat live text as assistance, not a record.
          </span>
          <button className="live-note__close" aria-label="Dismiss note" onClick={() => setNoteDismissed(true)}>
            ×
          </button>
        </div>
      )}
      {transcript.liveError !== null && <p className="rec-error">live transcription: {transcript.liveError}</p>}
      {empty && liveMode !== null && <p className="meta rec-waiting">waiting for live transcript…</p>}
      <CaptionList transcript={transcript} />
      <div ref={end} className="rec-end" />
    </div>
  );
}

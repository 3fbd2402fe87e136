// One caption turn of the live transcript, and the marker lines between turns.
import { memo } from "react";
import type { MissedSpeechMarker } from "../../stores/liveTranscript";
import { formatHms } from "../../api/format";
import { missedSpeechText, pauseText } from "./liveText";

export interface LiveTurnProps {
  turn: { track: string; text: string; start_ms: number; isInterim: boolean };
  tail?: string;
}

export const LiveTurn = memo(function LiveTurn({ turn, tail }: LiveTurnProps) {
  const them = turn.track !== "mic";
  return (
    <div className={them ? "turn them" : "turn me"} style={{ opacity: turn.isInterim ? 0.65 : 1 }}>
      {them && <span className="who">Them</span>}
      <span className="turn-text">
        {!turn.isInterim && <span className="turn-ts">{formatHms(Math.floor(turn.start_ms / 1000))}</span>}
        {turn.isInterim ? <i>{turn.text} …</i> : turn.text}
        {tail !== undefined && (
          <>
            {" "}
            <em style={{ opacity: 0.65 }}>{tail} …</em>
          </>
        )}
      </span>
    </div>
  );
});

export function MissedSpeechLine({ marker }: { marker: MissedSpeechMarker }) {
  return <div className="turn turn--marker">{missedSpeechText(marker)}</div>;
}

export function PauseLine({ at }: { at: string }) {
  return <div className="turn turn--pause">{pauseText(at)}</div>;
}

/** A settled line without time stamps, as the finalizing and stored views draw turns. */
export function PlainTurn({ track, text }: { track: string; text: string }) {
  const them = track !== "mic";
  return (
    <div className={them ? "turn them" : "turn me"}>
      {them && <span className="who">Them</span>}
      <span className="turn-text">{text}</span>
    </div>
  );
}

// The record view's caption list, drawn from the live transcript store.
import type { LiveTranscript } from "../../stores/liveTranscript";
import { captionRows } from "./liveText";
import { LiveTurn, MissedSpeechLine, PauseLine } from "./LiveTurn";

export function CaptionList({ transcript }: { transcript: Pick<LiveTranscript, "finals" | "interimMic" | "interimSystem"> }) {
  return (
    <>
      {captionRows(transcript).map((row, i) => {
        switch (row.kind) {
          case "pause":
            return <PauseLine key={i} at={row.at} />;
          case "missed":
            return <MissedSpeechLine key={i} marker={row.marker} />;
          case "turn":
            return <LiveTurn key={i} turn={row.turn} tail={row.tail} />;
          case "pending":
            return (
              <div key={i} className="turn turn--pending">
                {row.text} …
              </div>
            );
        }
      })}
    </>
  );
}

// The meeting's player: the archive's bytes as a Blob URL (replaced when the cascade compresses or
// finishes) behind controls of our own, drawn from the media element's events. The engines' native
// controls are not used: WebKitGTK's stay on a spinner and "--:--" for a Blob source it can play.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type CSSProperties } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";
import { api } from "../../api/client";
import { errorText, failureCause } from "../../api/format";
import { showNotice } from "../../stores/notices";
import { audioErrorText, playbackType, playerClock } from "./sessionLogic";
import { ignoreBackgroundFailure } from "../../api/failures";

export interface PlayerHandle {
  /** Moves to SECONDS and plays; a play the engine refuses is left at the new position. */
  seek: (seconds: number) => void;
}

export interface SessionPlayerProps {
  sessionId: string;
  /** A position asked for by a focus request, applied at once and again when the metadata loads. */
  seekMs: number | null;
  onPlayable: (playable: boolean) => void;
  /** Changes when the meeting's audio was rewritten (a cut): the player loads it again. */
  revision?: number;
}

interface Clock {
  playing: boolean;
  position: number;
  duration: number;
}

const STOPPED: Clock = { playing: false, position: 0, duration: NaN };

/** The session's playback URL, or null while it has none; a load that fails says why in a notice. */
function usePlaybackUrl(id: string, revision: number): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const urlRef = useRef<string | null>(null);
  const load = useCallback(async () => {
    try {
      if ((await api.sessionHasPlaybackAudio(id)) !== true) return;
      const bytes = new Uint8Array(await api.sessionPlaybackAudioBytes(id));
      const made = URL.createObjectURL(new Blob([bytes], { type: playbackType(bytes) }));
      if (urlRef.current === "closed") {
        URL.revokeObjectURL(made);
        return;
      }
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
      urlRef.current = made;
      setUrl(made);
    } catch (e) {
      if (urlRef.current !== "closed")
        showNotice({ id: `playback:${id}`, severity: "error", title: "Couldn't load this meeting's audio", body: failureCause(e) });
    }
  }, [id]);

  useEffect(() => {
    urlRef.current = null;
    setUrl(null);
    void load();
    const stop = listen<{ stage?: string }>(`tamsu://session/${id}/progress`, (e) => {
      const st = e.payload?.stage;
      if (st === "compressing" || st === "done") void load();
    });
    return () => {
      unlistenWhenReady(stop);
      if (urlRef.current && urlRef.current !== "closed") URL.revokeObjectURL(urlRef.current);
      urlRef.current = "closed";
    };
  }, [id, load, revision]);
  return url;
}

export const SessionPlayer = forwardRef<PlayerHandle, SessionPlayerProps>(function SessionPlayer(p, ref) {
  const url = usePlaybackUrl(p.sessionId, p.revision ?? 0);
  const audio = useRef<HTMLAudioElement>(null);
  const [clock, setClock] = useState<Clock>(STOPPED);
  const [error, setError] = useState<string | null>(null);
  const { onPlayable, seekMs } = p;

  useEffect(() => {
    onPlayable(url !== null);
    setError(null);
    setClock(STOPPED);
  }, [url, onPlayable]);

  useEffect(() => {
    if (seekMs !== null && url && audio.current) audio.current.currentTime = seekMs / 1000;
  }, [seekMs, url]);

  useImperativeHandle(
    ref,
    () => ({
      seek: (seconds: number) => {
        const a = audio.current;
        if (!a) return;
        a.currentTime = seconds;
        // A seek plays when the engine lets it; the Play button says why it does not.
        void ignoreBackgroundFailure(Promise.resolve(a.play()));
      },
    }),
    [],
  );

  const sync = () => {
    const a = audio.current;
    if (a) setClock({ playing: !a.paused && !a.ended, position: a.currentTime, duration: a.duration });
  };

  if (!url) return null;
  // The length reads as every other length does (to the nearest second); at the end the position reads it too.
  const length = playerClock(clock.duration, true);
  const position = clock.duration > 0 && clock.position >= clock.duration ? length : playerClock(clock.position);
  const known = length !== null && clock.duration > 0;
  const toggle = () => {
    const a = audio.current;
    if (!a) return;
    if (!a.paused && !a.ended) a.pause();
    else a.play()?.catch((e: unknown) => setError(errorText(e)));
  };
  return (
    <div className="playback">
      <audio
        ref={audio}
        className="playback__audio"
        preload="auto"
        src={url}
        onLoadedMetadata={() => {
          if (seekMs !== null && audio.current) audio.current.currentTime = seekMs / 1000;
          sync();
        }}
        onDurationChange={sync}
        onCanPlay={sync}
        onTimeUpdate={sync}
        onSeeked={sync}
        onPlay={sync}
        onPause={sync}
        onEnded={sync}
        onError={() => {
          const err = audio.current?.error;
          console.error("audio load failed", { sessionId: p.sessionId, url, code: err?.code, message: err?.message });
          setError(audioErrorText(err?.code ?? 0, err?.message));
        }}
      />
      <div className="playback__controls">
        <button className="btn btn--small playback__toggle" aria-label={clock.playing ? "Pause" : "Play"} onClick={toggle}>
          {clock.playing ? "❚❚" : "▶"}
        </button>
        <span className="playback__time" aria-label="Position">
          {position ?? "0:00"}
        </span>
        <input
          className="playback__seek"
          type="range"
          aria-label="Seek"
          min={0}
          max={known ? clock.duration : 0}
          step="any"
          value={known ? Math.min(clock.position, clock.duration) : 0}
          style={{ "--played": `${known ? (Math.min(clock.position, clock.duration) / clock.duration) * 100 : 0}%` } as CSSProperties}
          disabled={!known}
          aria-valuetext={`${position ?? "0:00"} of ${length ?? "unknown"}`}
          onChange={(e) => {
            const a = audio.current;
            if (!a) return;
            a.currentTime = Number(e.target.value);
            sync();
          }}
        />
        <span className="playback__time" aria-label="Duration">
          {length ?? "–:––"}
        </span>
      </div>
      {error && (
        <span className="playback__err" title={`can't play — ${error}`}>
          can't play — {error}
        </span>
      )}
    </div>
  );
});

// The screen behind "Record": a start form, then the live notebook of the running recording.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { errorText, failureCause } from "../../api/format";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { NavIcon } from "../../components/NavIcon";
import { useNoticesAbove } from "../../components/NoticeStack";
import { formatHms } from "../../api/format";
import { SplitPane } from "../../components/live/SplitPane";
import { MicActivityWaveform } from "../../components/MicActivityWaveform";
import { MicLevelMeter } from "../../components/MicLevelMeter";
import { addPauseMarker, liveTranscript, resetLiveTranscript, subscribeLiveTranscript } from "../../stores/liveTranscript";
import type { RecordingSnapshot } from "../../stores/recordingSnapshot";
import { useVisibleInterval } from "../../stores/visibility";
import type { Tag } from "../../stores/tags";
import { TagChip } from "../../components/tags/TagChip";
import { TagCombobox, useTags } from "../../components/tags/TagCombobox";
import { TagSettingsDialog } from "../../components/tags/TagSettingsDialog";
import { MeetingChatPanel } from "../chat/MeetingChatPanel";
import { useNotesSaver } from "./useNotesSaver";
import "../../styles/recording.css";
import { LivePane } from "./LivePane";
import {
  buildStartRequest,
  clockText,
  defaultTitle,
  elapsedSince,
  levelFromPeak,
  micsOf,
  pickMic,
  startBlocker,
  type AudioSource,
  type EventSeed,
  type Stage,
} from "./recordingLogic";
import { StartForm } from "./StartForm";
import { useShellEvent } from "./useShellEvent";

export const SPLIT_KEY = "tamsu.rec.split.v3";

export interface RecordingViewProps {
  /** Called with the session id and the title (the id when untitled); the root stops and finalizes. */
  onFinish: (sessionId: string, title: string) => void;
  /** Called after the back end has discarded the recording. */
  onDiscarded: () => void;
  eventSeed?: EventSeed | null;
}

interface MachineSettingsAnswer {
  settings?: { show_live_captions?: boolean; default_mic_source_id?: number | null };
}

export function RecordingView({ onFinish, onDiscarded, eventSeed }: RecordingViewProps) {
  const [stage, setStage] = useState<Stage>("picking");
  const foot = useRef<HTMLDivElement>(null);
  useNoticesAbove(foot, stage === "recording" || stage === "stopping" || stage === "stopped");
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [liveMode, setLiveMode] = useState<string | null>(null);
  const [showCaptions, setShowCaptions] = useState(true);
  const [elapsed, setElapsed] = useState(0);
  const [pausedAt, setPausedAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [muted, setMuted] = useState(false);
  const [level, setLevel] = useState(0);
  const [mics, setMics] = useState<AudioSource[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [settings, setSettings] = useState<MachineSettingsAnswer["settings"] | null>(null);
  const [onlyMe, setOnlyMe] = useState(true);
  const [startTitle, setStartTitle] = useState(() => eventSeed?.title ?? defaultTitle(new Date()));
  const [startTags, setStartTags] = useState<Tag[]>([]);
  const [title, setTitle] = useState("");
  const [savedTitle, setSavedTitle] = useState("");
  const [notes, setNotes] = useState("");
  const [tagIds, setTagIds] = useState<string[]>([]);
  const [tagEditing, setTagEditing] = useState<Tag | null>(null);
  const [chatOpen, setChatOpen] = useState(false);
  const allTags = useTags();
  const notesSaver = useNotesSaver(sessionId);
  const [discardOpen, setDiscardOpen] = useState(false);
  const transcript = useSyncExternalStore(subscribeLiveTranscript, liveTranscript);
  const [noSound, setNoSound] = useState<string | null>(null);
  const stageRef = useRef(stage);
  stageRef.current = stage;

  const refreshMics = useCallback(() => {
    api
      .listAudioSources()
      .then((s) => {
        setMics(micsOf(s));
        setNoSound(null);
      })
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    let mounted = true;
    api
      .machineSettings()
      .then((r) => mounted && setShowCaptions((r as MachineSettingsAnswer)?.settings?.show_live_captions !== false))
      .catch(() => undefined);
    // Without a sound server the sources fail alone: the form says so instead of loading for ever.
    const sourcesOrNone = api.listAudioSources().catch((e) => {
      if (mounted) setNoSound(failureCause(e));
      return [];
    });
    Promise.all([sourcesOrNone, api.machineSettings()])
      .then(([sources, ms]) => {
        if (!mounted) return;
        const list = micsOf(sources);
        const s = (ms as MachineSettingsAnswer)?.settings ?? {};
        setMics(list);
        setSelected(pickMic(list, s.default_mic_source_id));
        setSettings(s);
      })
      .catch(() => undefined);
    api
      .recordingSnapshot()
      .then((snap) => {
        const s = snap as RecordingSnapshot | null;
        if (!mounted || stageRef.current !== "picking" || (s?.state !== "recording" && s?.state !== "paused") || !s.session_id) return;
        const id = s.session_id;
        if (liveTranscript().sessionId !== id) resetLiveTranscript(id);
        const at = s.started_at_unix_seconds ?? null;
        const el = at === null ? 0 : elapsedSince(at, Date.now());
        setSessionId(id);
        setStartedAt(at);
        setLiveMode(s.live_mode_label ?? null);
        setElapsed(el);
        if (s.state === "paused") {
          setPausedAt(el);
          setStage("stopped");
        } else setStage("recording");
        api
          .sessionMetaGet(id)
          .then((m) => {
            if (!mounted) return;
            const meta = m as { title?: string | null; tag_ids?: string[] } | null;
            setTitle(meta?.title ?? "");
            setSavedTitle(meta?.title ?? "");
            setTagIds(Array.isArray(meta?.tag_ids) ? meta.tag_ids : []);
          })
          .catch(() => undefined);
        api
          .sessionNotesLoad(id)
          .then((n) => mounted && setNotes(typeof n === "string" ? n : ""))
          .catch(() => undefined);
      })
      .catch(() => undefined);
    return () => {
      mounted = false;
    };
  }, []);

  // The clock: wall-clock seconds since the start, so a pause counts once resumed.
  const tick = useCallback(() => {
    if (startedAt !== null) setElapsed(elapsedSince(startedAt, Date.now()));
  }, [startedAt]);
  useEffect(() => {
    if (stage === "recording") tick();
  }, [stage, tick]);
  useVisibleInterval(tick, 1000, stage === "recording" && startedAt !== null);

  useEffect(() => {
    if (stage !== "recording") setLevel(0);
  }, [stage]);
  useShellEvent<{ peak?: number | null } | null>("recording:mic-level", (p) => setLevel(levelFromPeak(p?.peak)), stage === "recording");
  useShellEvent("audio-sources-changed", refreshMics);
  useShellEvent<{ kind?: string; id?: number }>("audio-warning", (w) => {
    if (w?.kind !== "mic-failed-over") return;
    if (typeof w.id === "number") setSelected(w.id);
    refreshMics();
  });

  const start = async () => {
    setError(null);
    resetLiveTranscript(null);
    setLiveMode(null);
    setPausedAt(null);
    const blocked = startBlocker(selected, mics.length);
    if (blocked || selected === null) {
      setError(blocked);
      return;
    }
    setStage("starting");
    const req = buildStartRequest({ micId: selected, onlyMe, title: startTitle, tagIds: startTags.map((t) => t.id), seed: eventSeed });
    try {
      const r = (await api.startRecording(req)) as RecordingSnapshot;
      const id = r?.session_id ?? null;
      resetLiveTranscript(id);
      setSessionId(id);
      setStartedAt(r?.started_at_unix_seconds ?? null);
      setLiveMode(r?.live_mode_label ?? null);
      setElapsed(0);
      setTitle(startTitle.trim());
      setSavedTitle(startTitle.trim());
      setNotes("");
      setTagIds(Array.isArray(req.tag_ids) ? (req.tag_ids as string[]) : []);
      setStage("recording");
    } catch (e) {
      setError(errorText(e));
      setStage("picking");
    }
  };

  const pause = async () => {
    notesSaver.flush();
    setError(null);
    const noted = startedAt !== null ? elapsedSince(startedAt, Date.now()) : elapsed;
    setStage("stopping");
    try {
      await api.pauseRecording();
      setPausedAt(noted);
      addPauseMarker(formatHms(noted));
      setStage("stopped");
    } catch (e) {
      setError(errorText(e));
      setStage("recording");
    }
  };

  const resume = async () => {
    setError(null);
    setStage("starting");
    try {
      await api.resumeRecording();
      setPausedAt(null);
      setStage("recording");
    } catch (e) {
      setError(errorText(e));
      setStage("stopped");
    }
  };

  const finish = () => {
    if (!sessionId) return;
    notesSaver.flush();
    resetLiveTranscript(null);
    onFinish(sessionId, title.trim() || sessionId);
  };

  // Title, tags and notes reach the session's files as the user goes; their failures are ignored.
  const commitTitle = () => {
    if (!sessionId || title === savedTitle) return;
    const t = title.trim();
    api.sessionMetaUpdate({ session_id: sessionId, title: t === "" ? null : t }).catch(() => undefined);
    setSavedTitle(title);
  };

  const assignTags = (ids: string[]) => {
    setTagIds(ids);
    if (sessionId) api.sessionAssignTags(sessionId, ids).catch(() => undefined);
  };

  const switchMic = (id: number) => {
    const previous = selected;
    setSelected(id);
    api.switchRecordingMic(id).catch((e) => {
      setSelected(previous);
      setError(errorText(e));
    });
  };

  const toggleMute = () => {
    const next = !muted;
    setMuted(next);
    api.setMicMuted(next).catch((e) => {
      setMuted(!next);
      setError(errorText(e));
    });
  };

  if (stage === "picking" || stage === "starting") {
    return (
      <div className="rec-view">
        <StartForm
          stage={stage}
          title={startTitle}
          onTitle={setStartTitle}
          mics={mics}
          selected={selected}
          onSelect={setSelected}
          settingsLoaded={settings !== null}
          noSoundServer={noSound}
          defaultMicId={settings?.default_mic_source_id ?? null}
          onlyMe={onlyMe}
          onOnlyMe={setOnlyMe}
          tags={startTags}
          onTags={setStartTags}
          error={error}
          onStart={() => void start()}
        />
      </div>
    );
  }

  const paused = stage === "stopped";
  const head = (
    <div className="notebook__head">
      <div className="notebook__topline">
        <span className="rec-label">{paused ? "Paused" : "Recording"}</span>
        <span className="notebook__rec">
          <span className="notebook__rec-dot" />
          {paused ? "PAUSED" : "REC"} · <span className="rec-clock">{clockText(stage, elapsed, pausedAt)}</span>
        </span>
      </div>
      <input
        className="notebook__title"
        aria-label="Title"
        placeholder="Untitled meeting"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onBlur={commitTitle}
      />
      {!paused && mics.length > 0 && (
        <div className="rec-mic-row">
          <span className="meta">Mic</span>
          <select
            aria-label="Microphone"
            value={selected ?? ""}
            onMouseDown={refreshMics}
            onFocus={refreshMics}
            onChange={(e) => switchMic(Number(e.target.value))}
          >
            {mics.map((m) => (
              <option key={m.id} value={m.id}>
                {m.description}
              </option>
            ))}
          </select>
          <button
            className={muted ? "btn btn--working" : "btn"}
            title={muted ? "Mic muted — recording system audio only. Click to unmute." : "Mute your mic — record only system audio (e.g. YouTube), not your voice."}
            onClick={toggleMute}
          >
            <NavIcon name={muted ? "mic-off" : "mic"} className="btn__icon" />
            {muted ? "Mic muted" : "Mute mic"}
          </button>
        </div>
      )}
      <div className="notebook__tags">
        {tagIds
          .map((t) => allTags.find((x) => x.id === t))
          .filter((t): t is Tag => !!t)
          .map((t) => (
            <TagChip key={t.id} tag={t} onEdit={() => setTagEditing(t)} onRemove={() => assignTags(tagIds.filter((x) => x !== t.id))} />
          ))}
        <TagCombobox exclude={tagIds} onPick={(t) => !tagIds.includes(t.id) && assignTags([...tagIds, t.id])} />
      </div>
      <textarea
        className="notebook__notes"
        aria-label="Notes"
        placeholder="My notes (markdown supported)…"
        value={notes}
        onChange={(e) => {
          setNotes(e.target.value);
          notesSaver.changed(e.target.value);
        }}
      />
      <div className="rec-level-row">
        <span className="rec-level-row__icon" title="microphone level">
          <NavIcon name="mic" className="rec-level-row__mic" />
        </span>
        <MicLevelMeter controlledLevel={level} width={120} height={6} />
      </div>
      {sessionId && (
        <details className="notebook__chat" onToggle={(e) => setChatOpen(e.currentTarget.open)}>
          <summary>Ask about this meeting</summary>
          {/* Kept mounted while collapsed, so an answer under way is not dropped; hidden takes it out of the layout. */}
          <div hidden={!chatOpen}>
            <MeetingChatPanel sessionId={sessionId} live />
          </div>
        </details>
      )}
    </div>
  );

  const card = (heading: string, body: string) => (
    <div className="live-off-card">
      <div className="live-off-card__title">{heading}</div>
      <div className="live-off-card__body">{body}</div>
      <MicActivityWaveform level={level} />
    </div>
  );

  let body;
  if (liveMode === "off")
    body = (
      <>
        {head}
        {card(
          "Live transcription is unavailable",
          "No speech model was found on this machine — audio is still being recorded and can be transcribed once a model is installed.",
        )}
      </>
    );
  else if (showCaptions)
    body = <SplitPane storageKey={SPLIT_KEY} defaultFraction={0.7} max={0.85} top={head} bottom={<LivePane transcript={transcript} liveMode={liveMode} />} />;
  else
    body = (
      <>
        {head}
        {card("Live captions are hidden", "The transcript is still being written. Show captions in Settings → Recordings.")}
      </>
    );

  return (
    <div className="rec-view notebook" data-stage={stage}>
      <div className="rec-body">{body}</div>
      <div className="notebook__foot" ref={foot}>
      <div className="notebook__controls">
        {paused ? (
          <>
            <button className="btn btn--big btn--resume" onClick={() => void resume()}>
              ▶ Resume
            </button>
            <button className="btn btn--big btn--primary" onClick={finish}>
              ✦ Finish &amp; summarize
            </button>
          </>
        ) : (
          <button className="btn btn--big btn--stop" disabled={stage === "stopping"} onClick={() => void pause()}>
            ❚❚ {stage === "stopping" ? "Pausing…" : "Pause recording"}
          </button>
        )}
        <button className="btn btn--danger" title="Stop and permanently delete this recording" onClick={() => setDiscardOpen(true)}>
          <NavIcon name="trash" className="btn__icon" />
          Discard
        </button>
      </div>
      {error && <p className="rec-error rec-error--foot">{error}</p>}
      </div>
      {tagEditing && <TagSettingsDialog tag={tagEditing} onClose={() => setTagEditing(null)} onSaved={() => undefined} />}
      {discardOpen && (
        <ConfirmDialog
          title="Discard recording?"
          body="The audio and transcript captured so far will be permanently deleted. This can't be undone."
          confirmLabel="Discard"
          danger
          onCancel={() => setDiscardOpen(false)}
          onConfirm={async () => {
            await api.cancelRecording();
            resetLiveTranscript(null);
            onDiscarded();
          }}
        />
      )}
    </div>
  );
}

// The screen behind "Record": a start form, then the live notebook of the running recording.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { errorText, failureCause, formatHms } from "../../api/format";
import { useNoticesAbove } from "../../components/NoticeStack";
import { SplitPane } from "../../components/live/SplitPane";
import { MicActivityWaveform } from "../../components/MicActivityWaveform";
import { addPauseMarker, liveTranscript, resetLiveTranscript, subscribeLiveTranscript } from "../../stores/liveTranscript";
import { showNotice } from "../../stores/notices";
import type { Tag } from "../../stores/tags";
import { useNotesSaver } from "./useNotesSaver";
import "../../styles/recording.css";
import { LivePane } from "./LivePane";
import { NotebookHead } from "./NotebookHead";
import { RecordingControls } from "./RecordingControls";
import { buildStartRequest, defaultTitle, elapsedSince, startBlocker, type EventSeed, type Stage } from "./recordingLogic";
import { StartForm } from "./StartForm";
import { useMicLevel } from "./useMicLevel";
import { useMicSources } from "./useMicSources";

export const SPLIT_KEY = "tamsu.rec.split.v3";

export interface RecordingViewProps {
  /** Called with the session id and the title (the id when untitled); the root stops and finalizes. */
  onFinish: (sessionId: string, title: string) => void;
  /** Called after the back end has discarded the recording. */
  onDiscarded: () => void;
  eventSeed?: EventSeed | null;
}

/** The recording this view runs: started here, or adopted from the recorder when the view opens. */
interface Running {
  sessionId: string | null;
  startedAt: number | null;
  liveMode: string | null;
  initial: { title: string; tagIds: string[]; adopted: boolean };
}

export function RecordingView({ onFinish, onDiscarded, eventSeed }: RecordingViewProps) {
  const [stage, setStage] = useState<Stage>("picking");
  const foot = useRef<HTMLDivElement>(null);
  useNoticesAbove(foot, stage === "recording" || stage === "stopping" || stage === "stopped");
  const [running, setRunning] = useState<Running | null>(null);
  const [pausedAt, setPausedAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const sources = useMicSources();
  const [onlyMe, setOnlyMe] = useState(true);
  const [startTitle, setStartTitle] = useState(() => eventSeed?.title ?? defaultTitle(new Date()));
  const [startTags, setStartTags] = useState<Tag[]>([]);
  const title = useRef("");
  const onTitle = useCallback((t: string) => void (title.current = t), []);
  const sessionId = running?.sessionId ?? null;
  const notesSaver = useNotesSaver(sessionId);
  const transcript = useSyncExternalStore(subscribeLiveTranscript, liveTranscript);
  const level = useMicLevel(stage === "recording");
  const stageRef = useRef(stage);
  stageRef.current = stage;

  // A recording already running (the view was left and opened again) is taken up where it is.
  useEffect(() => {
    let mounted = true;
    api
      .recordingSnapshot()
      .then((snap) => {
        const s = snap;
        if (!mounted || stageRef.current !== "picking" || (s?.state !== "recording" && s?.state !== "paused") || !s.session_id) return;
        const id = s.session_id;
        if (liveTranscript().sessionId !== id) resetLiveTranscript(id);
        const at = s.started_at_unix_seconds ?? null;
        setRunning({ sessionId: id, startedAt: at, liveMode: s.live_mode_label ?? null, initial: { title: "", tagIds: [], adopted: true } });
        if (s.state === "paused") {
          setPausedAt(at === null ? 0 : elapsedSince(at, Date.now()));
          setStage("stopped");
        } else setStage("recording");
      })
      .catch((e) => mounted && showNotice({ id: "recording-snapshot", severity: "error", title: "Couldn't ask the recorder for a running recording", body: failureCause(e) }));
    return () => {
      mounted = false;
    };
  }, []);

  const start = async () => {
    setError(null);
    resetLiveTranscript(null);
    setPausedAt(null);
    const blocked = startBlocker(sources.selected, sources.mics.length);
    if (blocked || sources.selected === null) {
      setError(blocked);
      return;
    }
    setStage("starting");
    const req = buildStartRequest({ micId: sources.selected, onlyMe, title: startTitle, tagIds: startTags.map((t) => t.id), seed: eventSeed });
    try {
      const r = await api.startRecording(req);
      const id = r?.session_id ?? null;
      resetLiveTranscript(id);
      const tagIds = req.tag_ids ?? [];
      setRunning({ sessionId: id, startedAt: r?.started_at_unix_seconds ?? null, liveMode: r?.live_mode_label ?? null, initial: { title: startTitle.trim(), tagIds, adopted: false } });
      setStage("recording");
    } catch (e) {
      setError(errorText(e));
      setStage("picking");
    }
  };

  const pause = async () => {
    notesSaver.flush();
    setError(null);
    const at = running?.startedAt ?? null;
    const noted = at !== null ? elapsedSince(at, Date.now()) : 0;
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
    onFinish(sessionId, title.current.trim() || sessionId);
  };

  // A resume in flight ("starting" with a recording) keeps the notebook: its head holds the edits.
  if (stage === "picking" || !running) {
    return (
      <div className="rec-view">
        <StartForm
          stage={stage}
          title={startTitle}
          onTitle={setStartTitle}
          mics={sources.mics}
          selected={sources.selected}
          onSelect={sources.setSelected}
          settingsLoaded={sources.settings !== null}
          noSoundServer={sources.noSound}
          defaultMicId={sources.settings?.default_mic_source_id ?? null}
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

  const head = (
    <NotebookHead
      sessionId={sessionId}
      stage={stage}
      startedAt={running.startedAt}
      pausedAt={pausedAt}
      initial={running.initial}
      onTitle={onTitle}
      notesSaver={notesSaver}
      sources={sources}
      level={level}
      onError={setError}
    />
  );

  const card = (heading: string, body: string) => (
    <div className="live-off-card">
      <div className="live-off-card__title">{heading}</div>
      <div className="live-off-card__body">{body}</div>
      <MicActivityWaveform level={level} />
    </div>
  );

  let body;
  if (running.liveMode === "off")
    body = (
      <>
        {head}
        {card(
          "Live transcription is unavailable",
          "No speech model was found on this machine — audio is still being recorded and can be transcribed once a model is installed.",
        )}
      </>
    );
  else if (sources.showCaptions)
    body = <SplitPane storageKey={SPLIT_KEY} defaultFraction={0.7} max={0.85} top={head} bottom={<LivePane transcript={transcript} liveMode={running.liveMode} />} />;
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
      <RecordingControls ref={foot} stage={stage} error={error} onPause={() => void pause()} onResume={() => void resume()} onFinish={finish} onDiscarded={onDiscarded} />
    </div>
  );
}

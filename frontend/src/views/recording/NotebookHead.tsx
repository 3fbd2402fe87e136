// The notebook's head while recording: state and clock, the title, the mic and its mute, tags,
// notes, the level and the meeting chat. Title, tags and notes reach the session's files as the
// user goes; a failed save says why in a notice.
import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { errorText, failureCause } from "../../api/format";
import { MicLevelMeter } from "../../components/MicLevelMeter";
import { NavIcon } from "../../components/NavIcon";
import { TagChip } from "../../components/tags/TagChip";
import { TagCombobox, useTags } from "../../components/tags/TagCombobox";
import { TagSettingsDialog } from "../../components/tags/TagSettingsDialog";
import { showNotice } from "../../stores/notices";
import type { Tag } from "../../stores/tags";
import { MeetingChatPanel } from "../chat/MeetingChatPanel";
import { RecordingClock } from "./RecordingClock";
import type { Stage } from "./recordingLogic";
import type { MicSources } from "./useMicSources";
import type { NotesSaver } from "./useNotesSaver";

export interface NotebookHeadProps {
  sessionId: string | null;
  stage: Stage;
  startedAt: number | null;
  pausedAt: number | null;
  /** What the start set; an adopted recording reads its title, tags and notes from its files. */
  initial: { title: string; tagIds: string[]; adopted: boolean };
  onTitle: (title: string) => void;
  notesSaver: NotesSaver;
  sources: MicSources;
  level: number;
  onError: (text: string) => void;
}

const saveFailed = (what: string) => (e: unknown) =>
  showNotice({ id: `notebook-${what}`, severity: "error", title: `Couldn't save the ${what}`, body: failureCause(e) });

export function NotebookHead(p: NotebookHeadProps) {
  const { sessionId, sources } = p;
  const paused = p.stage === "stopped";
  const allTags = useTags();
  const [title, setTitle] = useState(p.initial.title);
  const [savedTitle, setSavedTitle] = useState(p.initial.title);
  const [tagIds, setTagIds] = useState<string[]>(p.initial.tagIds);
  const [notes, setNotes] = useState("");
  // An adopted recording's notes that could not be read are not offered for editing: a save would replace them.
  const [notesError, setNotesError] = useState<string | null>(null);
  const [tagEditing, setTagEditing] = useState<Tag | null>(null);
  const [chatOpen, setChatOpen] = useState(false);
  const [muted, setMuted] = useState(false);
  const { onTitle } = p;

  useEffect(() => onTitle(title), [title, onTitle]);

  useEffect(() => {
    if (!p.initial.adopted || !sessionId) return;
    let mounted = true;
    api
      .sessionMetaGet(sessionId)
      .then((m) => {
        if (!mounted) return;
        const meta = m;
        setTitle(meta?.title ?? "");
        setSavedTitle(meta?.title ?? "");
        setTagIds(Array.isArray(meta?.tag_ids) ? meta.tag_ids : []);
      })
      .catch((e) => mounted && showNotice({ id: "notebook-meta", severity: "error", title: "Couldn't read this meeting's title and tags", body: failureCause(e) }));
    api
      .sessionNotesLoad(sessionId)
      .then((n) => mounted && setNotes(typeof n === "string" ? n : ""))
      .catch((e) => {
        if (!mounted) return;
        setNotesError(failureCause(e));
        showNotice({ id: "notebook-notes", severity: "error", title: "Couldn't read this meeting's notes", body: failureCause(e) });
      });
    return () => {
      mounted = false;
    };
  }, [p.initial.adopted, sessionId]);

  const commitTitle = () => {
    if (!sessionId || title === savedTitle) return;
    const t = title.trim();
    api.sessionMetaUpdate({ session_id: sessionId, title: t === "" ? null : t }).catch(saveFailed("title"));
    setSavedTitle(title);
  };

  const assignTags = (ids: string[]) => {
    setTagIds(ids);
    if (sessionId) api.sessionAssignTags(sessionId, ids).catch(saveFailed("tags"));
  };

  const switchMic = (id: number) => {
    const previous = sources.selected;
    sources.setSelected(id);
    api.switchRecordingMic(id).catch((e) => {
      sources.setSelected(previous);
      p.onError(errorText(e));
    });
  };

  const toggleMute = () => {
    const next = !muted;
    setMuted(next);
    api.setMicMuted(next).catch((e) => {
      setMuted(!next);
      p.onError(errorText(e));
    });
  };

  return (
    <div className="notebook__head">
      <div className="notebook__topline">
        <span className="rec-label">{paused ? "Paused" : "Recording"}</span>
        <span className="notebook__rec">
          <span className="notebook__rec-dot" />
          {paused ? "PAUSED" : "REC"} · <RecordingClock stage={p.stage} startedAt={p.startedAt} pausedAt={p.pausedAt} />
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
      {!paused && sources.mics.length > 0 && (
        <div className="rec-mic-row">
          <span className="meta">Mic</span>
          <select
            aria-label="Microphone"
            value={sources.selected ?? ""}
            onMouseDown={sources.refresh}
            onFocus={sources.refresh}
            onChange={(e) => switchMic(Number(e.target.value))}
          >
            {sources.mics.map((m) => (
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
        placeholder={notesError !== null ? `Couldn't read the notes: ${notesError}` : "My notes (markdown supported)…"}
        disabled={notesError !== null}
        value={notes}
        onChange={(e) => {
          setNotes(e.target.value);
          p.notesSaver.changed(e.target.value);
        }}
      />
      <div className="rec-level-row">
        <span className="rec-level-row__icon" title="microphone level">
          <NavIcon name="mic" className="rec-level-row__mic" />
        </span>
        <MicLevelMeter controlledLevel={p.level} width={120} height={6} />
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
      {tagEditing && <TagSettingsDialog tag={tagEditing} onClose={() => setTagEditing(null)} onSaved={() => undefined} />}
    </div>
  );
}

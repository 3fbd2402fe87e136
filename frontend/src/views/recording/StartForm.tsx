// The record view's start form: title, microphone with its level, "only me", tags and the start button.
import { MicLevelMeter } from "../../components/MicLevelMeter";
import { TagChip } from "../../components/tags/TagChip";
import { TagCombobox } from "../../components/tags/TagCombobox";
import type { Tag } from "../../stores/tags";
import type { AudioSource, Stage } from "./recordingLogic";
import { NoSoundServer } from "../../components/NoSoundServer";

export interface StartFormProps {
  stage: Stage;
  title: string;
  onTitle: (t: string) => void;
  mics: AudioSource[];
  selected: number | null;
  onSelect: (id: number) => void;
  settingsLoaded: boolean;
  /** The cause when the sound server cannot be reached. */
  noSoundServer?: string | null;
  defaultMicId: number | null;
  onlyMe: boolean;
  onOnlyMe: (v: boolean) => void;
  tags: Tag[];
  onTags: (t: Tag[]) => void;
  error: string | null;
  onStart: () => void;
}

export function StartForm(p: StartFormProps) {
  const starting = p.stage === "starting";
  return (
    <div className="recorder rec-start">
      <h1 className="h1">New recording</h1>
      <p className="meta">Set a title and mic, then start.</p>
      <label className="rec-start__field">
        <span className="rec-start__label">Title</span>
        <input
          type="text"
          className="rec-start__title"
          placeholder="Meeting title"
          value={p.title}
          disabled={starting}
          onChange={(e) => p.onTitle(e.target.value)}
        />
      </label>
      <div className="rec-start__field">
        <span className="rec-start__label">Microphone</span>
        {p.mics.length > 0 ? (
          <select
            className="rec-start__mic"
            aria-label="Microphone"
            value={p.selected ?? ""}
            disabled={starting}
            onChange={(e) => p.onSelect(Number(e.target.value))}
          >
            {p.mics.map((m) => (
              <option key={m.id} value={m.id}>
                {m.description}
              </option>
            ))}
          </select>
        ) : p.noSoundServer ? (
          <NoSoundServer cause={p.noSoundServer} />
        ) : (
          <span className="meta rec-start__nomic">{p.settingsLoaded ? "No microphones detected." : "Loading microphones…"}</span>
        )}
        {p.settingsLoaded && p.selected !== p.defaultMicId && <span className="meta rec-start__override">Session override — default not changed</span>}
        {p.selected !== null && p.stage === "picking" && (
          <div className="rec-start__level">
            <span className="meta">Detected microphone level:</span>
            <MicLevelMeter sourceId={p.selected} width={220} height={14} explain />
          </div>
        )}
      </div>
      <label
        className="rec-start__check"
        title="Leave checked for a normal call. Uncheck if several people share this device/room so Tamsu separates their voices too."
      >
        <input type="checkbox" checked={p.onlyMe} disabled={starting} onChange={(e) => p.onOnlyMe(e.target.checked)} /> I'm the only person on
        my end
      </label>
      <div className="rec-start__field">
        <span className="rec-start__label">Tags</span>
        <span className="meta">Please select any relevant tags for this meeting — they sharpen live captions and transcription (names, jargon).</span>
        <div className="notebook__tags rec-start__tags">
          {p.tags.map((t) => (
            <TagChip key={t.id} tag={t} onRemove={() => p.onTags(p.tags.filter((x) => x.id !== t.id))} />
          ))}
          <TagCombobox exclude={p.tags.map((t) => t.id)} onPick={(t) => !p.tags.some((x) => x.id === t.id) && p.onTags([...p.tags, t])} />
        </div>
      </div>
      <button className="btn btn--record btn--big rec-start__go" disabled={starting} onClick={p.onStart}>
        {starting ? "Starting…" : "● Start recording"}
      </button>
      {p.error && <p className="rec-error">{p.error}</p>}
    </div>
  );
}

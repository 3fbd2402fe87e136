// The "Storage" section: how much room recordings take, and clearing the raw audio already transcribed.
import { useEffect, useState } from "react";
import { api } from "../api/client";
import { formatBytes } from "../api/format";
import { clearRawAudio, plural, progressPercent, storageJob, subscribeStorageJob } from "../stores/storageJob";
import type { RecordingsStats as Stats } from "../api/answers";
import { ignoreBackgroundFailure } from "../api/failures";

export function StorageSection() {
  const [job, setJob] = useState(storageJob());
  const [stats, setStats] = useState<Stats | null>(null);
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  useEffect(() => subscribeStorageJob(setJob), []);
  useEffect(() => {
    let live = true;
    // The sizes stay unknown until the page opens again.
    void ignoreBackgroundFailure(
      api
        .recordingsStats()
        .then((s) => live && setStats(s)),
    );
    return () => {
      live = false;
    };
  }, [job.kind]);

  const n = stats?.deletable_session_count ?? 0;
  return (
    <div className="settings-section" data-section="Storage">
      <h2 className="h1">Storage</h2>
      <p className="set-group__hint">
        Raw audio for your sessions lives in the profile directory. Moving it elsewhere isn’t supported here — but you can clear out the bulky raw
        recordings once they’ve been transcribed. Tamsu already keeps a compact Opus copy of each meeting, so playback still works afterward.
      </p>
      {stats && (
        <p className="storage__stats">
          <strong>{stats.session_count}</strong> recording{stats.session_count === 1 ? "" : "s"} · <strong>{formatBytes(stats.wav_bytes)}</strong> of
          WAVs{stats.opus_bytes > 0 && ` · ${formatBytes(stats.opus_bytes)} of Opus`} · <strong>{stats.deletable_session_count}</strong> eligible to clear (
          {formatBytes(stats.deletable_bytes)})
        </p>
      )}
      {job.progress && (
        <div className="storage__progress">
          <div className="storage__bar">
            <div className="storage__fill" style={{ width: `${progressPercent(job.progress)}%` }} />
          </div>
          <p className="storage__progress-text">
            Clearing {job.progress.done}/{job.progress.total}
            {job.progress.current !== "" && ` — ${job.progress.current}`}
          </p>
        </div>
      )}
      {job.message && <p className="storage__message">{job.message}</p>}
      <hr className="settings-rule" />
      <h3 className="settings-sub storage__danger-title">Clear transcribed / orphaned recordings</h3>
      <p className="set-group__hint">
        Deletes only the bulky raw WAV chunks for sessions that have already been transcribed, or that have no Library entry. The compact meeting.opus
        archive, transcripts, summaries, notes and the session record are always kept — so you can still play back and re-transcribe. This can’t be
        undone.
      </p>
      {!open ? (
        <button className="btn btn--danger storage__clear" disabled={job.kind !== null || n === 0} onClick={() => setOpen(true)}>
          Clear {plural(n, "recording")}…
        </button>
      ) : (
        <div className="storage__confirm">
          <p>
            This will permanently delete the raw WAV audio for <strong>{n}</strong> session{n === 1 ? "" : "s"} and free about{" "}
            <strong>{formatBytes(stats?.deletable_bytes ?? 0)}</strong>. Playback (meeting.opus), transcripts and summaries are kept. Type{" "}
            <code>DELETE</code> to confirm.
          </p>
          <input className="input storage__typed" placeholder="DELETE" value={typed} onChange={(e) => setTyped(e.target.value)} />
          <div className="settings-buttons">
            <button
              className="btn btn--danger"
              disabled={typed !== "DELETE"}
              onClick={() => {
                setOpen(false);
                setTyped("");
                void clearRawAudio();
              }}
            >
              Yes, delete the audio
            </button>
            <button
              className="btn"
              onClick={() => {
                setOpen(false);
                setTyped("");
              }}
            >
              Cancel
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

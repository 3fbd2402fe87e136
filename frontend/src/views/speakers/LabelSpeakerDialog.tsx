// Names one speaker cluster: a line and a clip of the voice to recognise it, a known voice or "Me" to
// fill the fields, and the save that enrols the voice only when "Save voiceprint" is ticked.
import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { askConfirm } from "../../stores/confirm";
import { showNotice } from "../../stores/notices";
import { PersonFields, useVoiceprints } from "./PersonFields";
import { labelDialogVoiceprints, type Speaker } from "./speakersLogic";
import { useEscapeKey } from "../../components/useEscapeKey";
import { useDialogFocus } from "../../components/useDialogFocus";
import { ignoreBackgroundFailure } from "../../api/failures";
import { failureLine } from "../../api/failures";

const ME = "__me__";
const NOTICE_MS = 8000;

export interface LabelSpeakerDialogProps {
  sessionId: string;
  speaker: Speaker;
  onClose: () => void;
  onSaved: () => Promise<void> | void;
}

/** The voice clip: a WAV Blob URL, revoked when replaced and when the dialog goes. */
function useSampleClip(sessionId: string, clusterId: number) {
  const [url, setUrl] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const current = useRef<string | null>(null);
  const audio = useRef<HTMLAudioElement>(null);

  useEffect(() => {
    setUrl(null);
    setError(null);
    return () => {
      if (current.current) URL.revokeObjectURL(current.current);
      current.current = null;
    };
  }, [sessionId, clusterId]);

  const play = async () => {
    if (url && audio.current) {
      audio.current.currentTime = 0;
      void Promise.resolve(audio.current.play()).catch((e) => setError(failureLine("play the sample", e)));
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const bytes = await api.sessionSpeakerSampleAudioBytes(sessionId, clusterId);
      const next = URL.createObjectURL(new Blob([bytes], { type: "audio/wav" }));
      if (current.current) URL.revokeObjectURL(current.current);
      current.current = next;
      setUrl(next);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  };
  return { url, loading, error, play, audio };
}

export function LabelSpeakerDialog({ sessionId, speaker, onClose, onSaved }: LabelSpeakerDialogProps) {
  const [name, setName] = useState(speaker.is_user_labeled ? speaker.display_name : "");
  const [email, setEmail] = useState(speaker.email ?? "");
  const [enrol, setEnrol] = useState(true);
  const [pastMeetings, setPastMeetings] = useState(false);
  const [match, setMatch] = useState("");
  const known = useVoiceprints();
  const voiceprints = useMemo(() => (known.list ? labelDialogVoiceprints(known.list) : null), [known.list]);
  const [sample, setSample] = useState<string | null>(speaker.sample_text);
  const [saving, setSaving] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const clip = useSampleClip(sessionId, speaker.cluster_id);

  useEffect(() => {
    let live = true;
    setSample(speaker.sample_text);
    // Without the longer sample the stored one stays.
    void ignoreBackgroundFailure(
      api
        .sessionSpeakerSampleText(sessionId, speaker.cluster_id)
        .then((t) => live && typeof t === "string" && t.trim() !== "" && setSample(t)),
    );
    return () => {
      live = false;
    };
  }, [sessionId, speaker.cluster_id, speaker.sample_text]);

  const pick = (value: string) => {
    setMatch(value);
    if (value === ME) {
      setName("Me");
      setEmail("");
      setEnrol(true);
      return;
    }
    const v = voiceprints?.find((x) => x.id === value);
    if (!v) return;
    setName(v.display_name);
    setEmail(v.email ?? "");
    setEnrol(true);
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    const mail = email.trim() === "" ? null : email.trim();
    let noted: string | null = null;
    try {
      if (enrol) {
        let enrolled = false;
        try {
          await api.enrollVoiceprintFromSpeaker({ session_id: sessionId, cluster_id: speaker.cluster_id, display_name: name, email: mail });
          enrolled = true;
        } catch (e) {
          await api.setSessionSpeakerLabel(sessionId, speaker.cluster_id, name, mail);
          noted = `Saved name. Voiceprint enrollment skipped: ${errorText(e)}`;
        }
        if (enrolled && pastMeetings) {
          setScanning(true);
          try {
            await api.rematchAllSessions();
          } catch (e) {
            noted = `Voiceprint saved. Past-meeting scan failed: ${errorText(e)}`;
          } finally {
            setScanning(false);
          }
        }
      } else {
        await api.setSessionSpeakerLabel(sessionId, speaker.cluster_id, name, mail);
      }
      await onSaved();
      // The label is stored: what was left undone is told once the dialog has gone.
      if (noted) showNotice({ id: `label:${sessionId}`, severity: "info", title: "Speaker saved", body: noted, autoDismissMs: NOTICE_MS });
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  const guarded = async (fn: () => Promise<unknown>) => {
    setSaving(true);
    setError(null);
    try {
      await fn();
      await onSaved();
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  const clearLabel = () => guarded(() => api.setSessionSpeakerLabel(sessionId, speaker.cluster_id, "", null));

  const removeCluster = async () => {
    const ok = await askConfirm({
      title: "Remove this voice cluster?",
      body: "The segments revert to no-speaker. You can re-cluster later via Re-diarize.",
      confirmLabel: "Remove",
      danger: true,
    });
    if (ok) await guarded(() => api.removeSpeakerCluster(sessionId, speaker.cluster_id));
  };

  useEscapeKey(saving ? null : onClose);

  const dialogRef = useRef<HTMLDivElement>(null);

  useDialogFocus(dialogRef);
  return (
    <div className="modal-backdrop" onClick={() => !saving && onClose()}>
      <div className="modal label-dialog" ref={dialogRef} role="dialog" aria-modal="true" aria-label="Label speaker" style={{ maxWidth: 460 }} onClick={(e) => e.stopPropagation()}>
        <h2 className="modal__title">Label speaker</h2>
        {sample && (
          <p className="label-dialog__sample">
            Sample: <em>“{sample}”</em>
          </p>
        )}
        <div className="label-dialog__clip">
          <button
            className="btn btn--small"
            title="Play a ~5s clip of this speaker so you can ID the voice before naming them."
            disabled={clip.loading || saving}
            onClick={() => void clip.play()}
          >
            {clip.loading ? "Loading…" : clip.url ? "▶ Play again" : "▶ Play sample audio"}
          </button>
          {clip.url && <audio id={`speaker-sample-${speaker.cluster_id}`} ref={clip.audio} controls autoPlay src={clip.url} />}
        </div>
        {clip.error && <p className="modal__error">{clip.error}</p>}
        <PersonFields
          matchLabel="Match to existing voice"
          match={match}
          onMatch={pick}
          leading={
            <>
              <option value="">— New voice —</option>
              <option value={ME}>Me</option>
            </>
          }
          voiceprints={voiceprints}
          voiceprintsFailure={known.failure}
          name={name}
          onName={setName}
          namePlaceholder="e.g. Sam Perkins"
          email={email}
          onEmail={setEmail}
          emailPlaceholder="sam@example.com"
          disabled={saving}
          autoFocus
        />
        <label className="label-dialog__check">
          <input
            type="checkbox"
            checked={enrol}
            disabled={saving}
            onChange={(e) => {
              setEnrol(e.target.checked);
              if (!e.target.checked) setPastMeetings(false);
            }}
          />
          <span>Save voiceprint for future meetings</span>
        </label>
        <p className="meta">
          Stores an encrypted voice embedding in the vault so Tamsu can recognize this person automatically. You can delete it any time in Settings →
          Voiceprints.
        </p>
        <label className={enrol ? "label-dialog__check" : "label-dialog__check label-dialog__check--dim"}>
          <input type="checkbox" checked={pastMeetings && enrol} disabled={!enrol || saving} onChange={(e) => setPastMeetings(e.target.checked)} />
          <span>Also check past meetings for this person</span>
        </label>
        <p className={enrol ? "meta" : "meta label-dialog__check--dim"}>
          Scans every past recording for unlabeled speakers that match this voiceprint and labels them. Diarization isn't perfect, so mistakes are
          always possible — review the results. Can take a few minutes if you have many meetings.
        </p>
        {scanning && <p className="meta">Scanning past meetings… this can take a few minutes.</p>}
        {error && <div className="modal__error">{error}</div>}
        <div className="modal__actions label-dialog__actions">
          <button
            className="btn btn--danger"
            disabled={saving}
            title="Drop this cluster from the session — segments revert to no-speaker. Re-diarize re-clusters."
            onClick={() => void removeCluster()}
          >
            Remove cluster
          </button>
          {speaker.is_user_labeled && (
            <button className="btn" disabled={saving} onClick={() => void clearLabel()}>
              Clear label
            </button>
          )}
          <button className="btn" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button className="btn btn--primary" disabled={saving || name.trim() === ""} onClick={() => void save()}>
            {scanning ? "Scanning…" : saving ? "Saving…" : "Save"}
          </button>
        </div>
      </div>
    </div>
  );
}

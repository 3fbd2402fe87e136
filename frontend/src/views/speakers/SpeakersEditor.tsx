// The meeting's speakers grouped by how sure the system is of each name, with re-grouping on the
// device, wrong-match and remove controls, people added by hand or from the invite, and the dialogs.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { failureLine } from "../../api/failures";
import { errorText } from "../../api/format";
import { askConfirm } from "../../stores/confirm";
import { diarizeOnce, diarizeRunning } from "../../stores/diarize";
import { subscribeLibraryChanged } from "../../stores/libraryChanged";
import { landFocus } from "../../components/focusLanding";
import "../../styles/speakers.css";
import { AddParticipantDialog } from "./AddParticipantDialog";
import { LabelSpeakerDialog } from "./LabelSpeakerDialog";
import {
  CHOICES,
  countLabel,
  countTooltip,
  emptyResultHint,
  groupedText,
  groups,
  missingInvitees,
  parseExpectedCount,
  rowLine,
  sections,
  SECTION_TITLES,
  speakerOf,
  type DiarizeChoice,
  type Invitee,
  type Speaker,
} from "./speakersLogic";

export interface SpeakersEditorProps {
  sessionId: string;
  title?: string | null;
  diarizationUnavailable?: boolean;
  invitees: Invitee[];
  onChanged: () => Promise<unknown> | void;
}

const SUCCESS_MS = 6000;

export function SpeakersEditor(p: SpeakersEditorProps) {
  const id = p.sessionId;
  const [speakers, setSpeakers] = useState<Speaker[] | null>(null);
  // A list that could not be read is not an empty one: the panel says why in place of "No participants".
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const [labelling, setLabelling] = useState<Speaker | null>(null);
  const [running, setRunning] = useState(() => diarizeRunning(id));
  const [countText, setCountText] = useState("");
  const [choice, setChoice] = useState<DiarizeChoice>("others");
  const [diarizeError, setDiarizeError] = useState<string | null>(null);
  const [detaching, setDetaching] = useState<number | null>(null);
  const [detachError, setDetachError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<number | null>(null);
  const [removeError, setRemoveError] = useState<string | null>(null);
  const [adding, setAdding] = useState<{ name: string } | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const changed = useRef(p.onChanged);
  changed.current = p.onChanged;
  const panel = useRef<HTMLDivElement>(null);
  // A saved label moves the speaker's row to another section, drawn anew: the focus follows it there
  // (or, the cluster removed, goes to the first row left, else the panel's first control).
  const landOnSpeaker = (cluster: number) =>
    landFocus(() => {
      const rows = [...(panel.current?.querySelectorAll<HTMLElement>(".participant-row") ?? [])];
      const row = rows.find((r) => r.dataset.cluster === String(cluster)) ?? rows[0];
      return row?.querySelector<HTMLElement>(".participant-row__main") ?? panel.current?.querySelector<HTMLElement>("button:not([disabled])");
    });

  const load = useCallback(async () => {
    try {
      const l = await api.listSessionSpeakers(id);
      setSpeakers(Array.isArray(l) ? l.map((r) => speakerOf(r)) : []);
      setLoadFailure(null);
    } catch (e) {
      setSpeakers([]);
      setLoadFailure(failureLine("load the speakers", e));
    }
  }, [id]);

  useEffect(() => {
    setSpeakers(null);
    setLoadFailure(null);
    setRunning(diarizeRunning(id));
    void load();
    const stop = subscribeLibraryChanged((e) => {
      if (e.session_id === id || e.session_id === "") void load();
    });
    const onStart = (e: Event) => (e as CustomEvent<{ sessionId?: string }>).detail?.sessionId === id && setRunning(true);
    const onDone = (e: Event) => (e as CustomEvent<{ sessionId?: string }>).detail?.sessionId === id && setRunning(false);
    window.addEventListener("tamsu:diarize-start", onStart);
    window.addEventListener("tamsu:diarize-done", onDone);
    return () => {
      stop();
      window.removeEventListener("tamsu:diarize-start", onStart);
      window.removeEventListener("tamsu:diarize-done", onDone);
    };
  }, [id, load]);

  useEffect(() => {
    if (!success) return;
    const t = setTimeout(() => setSuccess(null), SUCCESS_MS);
    return () => clearTimeout(t);
  }, [success]);

  const afterChange = async () => {
    await changed.current();
    await load();
  };

  const diarize = async () => {
    setRunning(true);
    setDiarizeError(null);
    setSuccess(null);
    const picked = choice;
    try {
      const r = await diarizeOnce(id, p.title ?? null, parseExpectedCount(countText), picked === "auto" ? null : picked);
      await afterChange();
      if (r.speakers === 0) setDiarizeError(emptyResultHint(picked));
      else setSuccess(groupedText(r.speakers, r.segments_labeled));
    } catch (e) {
      setDiarizeError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const detach = async (s: Speaker) => {
    setDetaching(s.cluster_id);
    setDetachError(null);
    try {
      await api.detachSpeakerVoiceprint(id, s.cluster_id);
      await afterChange();
    } catch (e) {
      setDetachError(errorText(e));
    } finally {
      setDetaching(null);
    }
  };

  const remove = async (s: Speaker) => {
    const ok = await askConfirm({
      title: `Remove ${s.display_name}?`,
      body: "Their segments stay in the transcript but lose this label.",
      confirmLabel: "Remove",
      danger: true,
    });
    if (!ok) return;
    setRemoving(s.cluster_id);
    setRemoveError(null);
    try {
      await api.removeSpeakerCluster(id, s.cluster_id);
      await afterChange();
    } catch (e) {
      setRemoveError(errorText(e));
    } finally {
      setRemoving(null);
    }
  };

  const controls = (nearSpeakers: boolean) => (
    <>
      <label className="speakers__count" title={countTooltip(choice)}>
        <span>{countLabel(choice)}</span>
        <input
          type="number"
          min={1}
          placeholder="auto"
          disabled={running}
          value={countText}
          onChange={(e) => setCountText(e.target.value)}
        />
      </label>
      <label
        className="speakers__track"
        title={
          nearSpeakers
            ? "Which audio to diarize. Others (Attendees) = the remote/system track (default). Local mic = an in-person/room-mic recording where the people are on your mic. Both = a group on both ends."
            : "Which audio to scan for voices. Auto matches how the meeting was recorded. Others (Attendees) = the remote/system side of a call. Local mic = in-person/room-mic. Both = a group on both ends."
        }
      >
        <span>Voices on</span>
        <select disabled={running} value={choice} onChange={(e) => setChoice(e.target.value as DiarizeChoice)}>
          {CHOICES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
    </>
  );

  const dialogs = (
    <>
      {labelling && (
        <LabelSpeakerDialog
          sessionId={id}
          speaker={labelling}
          onClose={() => setLabelling(null)}
          onSaved={async () => {
            const cluster = labelling.cluster_id;
            setLabelling(null);
            await afterChange();
            // Only now: the row drawn before the reload is the dialog's opener, not the landing.
            landOnSpeaker(cluster);
          }}
        />
      )}
      {adding && (
        <AddParticipantDialog
          sessionId={id}
          initialName={adding.name}
          onClose={() => setAdding(null)}
          onSaved={async () => {
            setAdding(null);
            await afterChange();
          }}
        />
      )}
    </>
  );

  const banner = p.diarizationUnavailable ? (
    <div className="banner banner--warning" data-testid="diarization-unavailable-banner">
      Voice grouping unavailable — the on-device voice model is missing. Reinstall the app or contact support if this persists.
    </div>
  ) : null;

  const diarizeLabel = running ? "Diarizing…" : null;

  if (speakers === null) return <div className="speakers" ref={panel}>{banner}<p className="meta">Loading…</p></div>;

  if (speakers.length === 0)
    return (
      <div className="speakers" ref={panel}>
        {banner}
        <div className="speakers__empty">
          {loadFailure ? <p className="speakers__error">{loadFailure}</p> : <p>No participants matched yet. Group voices on-device.</p>}
          <div className="speakers__controls">
            {controls(false)}
            <button className={running ? "btn btn--working" : "btn btn--primary"} disabled={running} onClick={() => void diarize()}>
              {diarizeLabel ?? "Diarize voices"}
            </button>
          </div>
          {diarizeError && <p className="speakers__error">{diarizeError}</p>}
        </div>
        {dialogs}
      </div>
    );

  const invite = missingInvitees(p.invitees, speakers);
  return (
    <div className="speakers" ref={panel}>
      {banner}
      {groups(speakers).map((g) => (
        <div className="side-group" key={g.title ?? "all"} data-group={g.title ?? ""}>
          {g.title && <div className="side-group__title">{g.title}</div>}
          {sections(g.speakers).map((sec) => (
            <ParticipantSection
              key={sec.key}
              sectionKey={sec.key}
              title={SECTION_TITLES[sec.key]}
              hint={sec.key === "review" ? "Unlabeled or matched with low confidence. Click to label." : null}
              speakers={sec.speakers}
              offersWrongMatch={sec.key === "matched"}
              detaching={detaching}
              removing={removing}
              onOpen={setLabelling}
              onDetach={(s) => void detach(s)}
              onRemove={(s) => void remove(s)}
            />
          ))}
        </div>
      ))}
      {invite.length > 0 && (
        <div className="speakers__invite">
          <div className="speakers__caption">From Invite</div>
          <p className="meta">Calendar attendees not yet detected. Click + to add as a manual participant.</p>
          {invite.map((i) => (
            <div className="speakers__invitee" key={i.display_name}>
              <span>{i.display_name}</span>
              <button className="btn btn--small" title="Add this invitee as a manual participant" onClick={() => setAdding({ name: i.display_name })}>
                + Add
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="speakers__controls">
        {controls(true)}
        <button
          className={running ? "btn btn--working" : "btn"}
          disabled={running}
          title="Re-cluster the selected track's voices locally (on-device). Resets auto labels; your manual names are re-applied by voiceprint match."
          onClick={() => void diarize()}
        >
          {diarizeLabel ?? "Re-diarize"}
        </button>
        <button className="btn" onClick={() => setAdding({ name: "" })}>
          + Add participant
        </button>
        {success && (
          <span className="speakers__success" role="status">
            {success}
          </span>
        )}
      </div>
      {diarizeError && <p className="speakers__error">{diarizeError}</p>}
      {detachError && <p className="speakers__error">{detachError}</p>}
      {removeError && <p className="speakers__error">{removeError}</p>}
      {dialogs}
    </div>
  );
}

interface SectionProps {
  sectionKey: string;
  title: string;
  hint: string | null;
  speakers: Speaker[];
  offersWrongMatch: boolean;
  detaching: number | null;
  removing: number | null;
  onOpen: (s: Speaker) => void;
  onDetach: (s: Speaker) => void;
  onRemove: (s: Speaker) => void;
}

function ParticipantSection(p: SectionProps) {
  return (
    <section className="participant-section" data-section={p.sectionKey}>
      <div className="participant-section__title">{p.title}</div>
      {p.hint && <p className="participant-section__hint">{p.hint}</p>}
      <div className="participant-list">
      {p.speakers.map((s) => (
        <ParticipantRow
          key={s.cluster_id}
          speaker={s}
          wrongMatch={p.offersWrongMatch && !!s.voiceprint_id}
          detaching={p.detaching === s.cluster_id}
          removing={p.removing === s.cluster_id}
          onOpen={() => p.onOpen(s)}
          onDetach={() => p.onDetach(s)}
          onRemove={() => p.onRemove(s)}
        />
      ))}
      </div>
    </section>
  );
}

function ParticipantRow(p: {
  speaker: Speaker;
  wrongMatch: boolean;
  detaching: boolean;
  removing: boolean;
  onOpen: () => void;
  onDetach: () => void;
  onRemove: () => void;
}) {
  const s = p.speaker;
  const [menu, setMenu] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu) return;
    const down = (e: MouseEvent) => box.current && !box.current.contains(e.target as Node) && setMenu(false);
    const key = (e: KeyboardEvent) => e.key === "Escape" && setMenu(false);
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [menu]);
  const busy = p.detaching || p.removing;
  const line = rowLine(s);
  return (
    <div className="participant-row" data-cluster={s.cluster_id}>
      <button className="participant-row__main" title={s.sample_text ? `Sample: "${s.sample_text}"` : undefined} onClick={p.onOpen}>
        <div className="participant-row__name" data-labeled={s.is_user_labeled ? "1" : "0"}>{s.display_name}</div>
        {line && <div className="participant-row__meta">{line}</div>}
      </button>
      <div className="participant-row__actions" ref={box}>
        <button className="participant-row__kebab" aria-label="Row actions" disabled={busy} onClick={() => setMenu((m) => !m)}>
          {busy ? "…" : "⋯"}
        </button>
        {menu && (
          <div className="participant-row__dropdown" role="menu">
            {p.wrongMatch && (
              <button
                role="menuitem"
                disabled={p.detaching}
                onClick={() => {
                  setMenu(false);
                  p.onDetach();
                }}
              >
                Wrong match
              </button>
            )}
            <button
              role="menuitem"
              className="participant-row__dropdown-danger"
              disabled={p.removing}
              onClick={() => {
                setMenu(false);
                p.onRemove();
              }}
            >
              Remove
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

// Everything about one meeting: header with title, date, tags and actions; the player; five tabs.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { listen } from "../../api/bridge";
import { api, summaryProviderStatus } from "../../api/client";
import { errorText, failureCause } from "../../api/format";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { NOTES_EDIT_LIMIT, NotesEditor, tooLargeLine, utf8Length } from "../../components/NotesEditor";
import { TagChip } from "../../components/tags/TagChip";
import { TagCombobox, useTags } from "../../components/tags/TagCombobox";
import { TagSettingsDialog } from "../../components/tags/TagSettingsDialog";
import { showNotice } from "../../stores/notices";
import { isProcessing, startProcessing, subscribeProcessing, type ProcessingMode } from "../../stores/processing";
import type { ProviderStatus } from "../../stores/providerStatus";
import type { Tag } from "../../stores/tags";
import { currentFinalizePhase, subscribeFinalizePhase } from "../finalize/finalizeStore";
import { formatFullDateTime } from "../library/libraryLogic";
import { ChaptersPanel } from "./ChaptersPanel";
import { CopyButton } from "./CopyButton";
import { exportSummaryMarkdown } from "./exportSummary";
import { SessionActionsMenu, type Prompt } from "./SessionActionsMenu";
import {
  audioErrorText,
  dateEditResult,
  dateFields,
  defaultSessionTab,
  metaText,
  playbackType,
  SESSION_TABS,
  type SessionTab,
} from "./sessionLogic";
import { SummaryPanel } from "./SummaryPanel";
import { queryWords } from "./transcript";
import { TranscriptView } from "./TranscriptView";
import { MeetingChatPanel } from "../chat/MeetingChatPanel";
import { SpeakersEditor } from "../speakers/SpeakersEditor";
import { useSessionDetail } from "./useSessionDetail";

export interface FocusRequest {
  tab?: SessionTab;
  query?: string | null;
  seekMs?: number | null;
}

export interface SessionViewProps {
  sessionId: string;
  onMetaChanged: () => void;
  onStartSummarize: (sessionId: string, title: string, mode: ProcessingMode, promptId?: string | null) => void;
  onDeleted: (sessionId: string) => void;
  onNavigateToProviders?: () => void;
  focus?: FocusRequest | null;
}

function useProcessingHeld(sessionId: string): boolean {
  return useSyncExternalStore(subscribeProcessing, () => isProcessing(sessionId));
}

function useFinalizingPhase(sessionId: string): boolean {
  return useSyncExternalStore(subscribeFinalizePhase, () => {
    const ph = currentFinalizePhase();
    return (ph.kind === "finalizing" || ph.kind === "needs-labels" || ph.kind === "interrupted") && ph.sessionId === sessionId;
  });
}

export function SessionView(p: SessionViewProps) {
  const id = p.sessionId;
  const d = useSessionDetail(id);
  const allTags = useTags();
  const held = useProcessingHeld(id);
  const finalizingPhase = useFinalizingPhase(id);
  const [tab, setTab] = useState<SessionTab>("summary");
  const chosen = useRef(false);
  const autoDone = useRef(false);
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState("");
  const [notes, setNotes] = useState<string | null>(null);
  const [titleEdit, setTitleEdit] = useState<string | null>(null);
  const [dateEdit, setDateEdit] = useState<{ initial: { date: string; time: string }; date: string; time: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [provider, setProvider] = useState<ProviderStatus | null>(null);
  const [providerFailed, setProviderFailed] = useState(false);
  const [prompts, setPrompts] = useState<Prompt[]>([]);
  const [hasChat, setHasChat] = useState(false);
  const [chatGeneration, setChatGeneration] = useState(0);
  const [playUrl, setPlayUrl] = useState<string | null>(null);
  const [playError, setPlayError] = useState<string | null>(null);
  const [tagDialog, setTagDialog] = useState<Tag | null>(null);
  const [deleting, setDeleting] = useState(false);
  const audio = useRef<HTMLAudioElement>(null);
  const [focusQuery, setFocusQuery] = useState<string | null>(null);
  const [focusSeekMs, setFocusSeekMs] = useState<number | null>(null);

  const busy = saving || held;
  const finalizing = finalizingPhase || held;
  const manifest = d.view?.manifest_json;
  const created = typeof manifest?.created_at_unix_seconds === "number" ? manifest.created_at_unix_seconds : null;
  const title = d.meta?.title ?? "";
  const displayTitle = title.trim() !== "" ? title : id;

  useEffect(() => {
    summaryProviderStatus()
      .then((a) => {
        const s = a as { state: string; provider?: string | null; hint?: string | null };
        setProvider({ configured: s.state === "Configured", state: s.state, provider: s.provider ?? null, hint: s.hint ?? null });
      })
      .catch(() => setProviderFailed(true));
    api
      .listPrompts()
      .then((l) => setPrompts((l as Prompt[]) ?? []))
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    setHasChat(false);
    let live = true;
    api
      .liveChatLoad(id)
      .then((t) => {
        const msgs = (t as { messages?: unknown[] } | null)?.messages;
        if (live) setHasChat(Array.isArray(msgs) && msgs.length > 0);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [id]);

  // Focus requests choose the tab and switch the automatic choice off.
  useEffect(() => {
    if (p.focus) {
      chosen.current = true;
      autoDone.current = true;
      if (p.focus.tab) setTab(p.focus.tab);
      setFocusQuery(p.focus.query ?? null);
      setFocusSeekMs(typeof p.focus.seekMs === "number" ? p.focus.seekMs : null);
    } else {
      setFocusQuery(null);
      setFocusSeekMs(null);
    }
  }, [p.focus]);

  useEffect(() => {
    if (autoDone.current || chosen.current) return;
    if (!d.view || !d.meta || d.speakers === null) return;
    if (providerFailed) {
      autoDone.current = true;
      return;
    }
    if (!provider) return;
    autoDone.current = true;
    const t = defaultSessionTab(d.speakers, d.summary, provider.state, d.view.transcript_md);
    if (t) setTab(t);
  }, [d.view, d.meta, d.speakers, d.summary, provider, providerFailed]);

  useEffect(() => {
    const onShow = (e: Event) => {
      if ((e as CustomEvent<{ sessionId?: string }>).detail?.sessionId === id) {
        chosen.current = true;
        setTab("summary");
      }
    };
    window.addEventListener("tamsu:show-summary", onShow);
    return () => window.removeEventListener("tamsu:show-summary", onShow);
  }, [id]);

  // The notes load the first time their tab shows.
  useEffect(() => {
    if (tab !== "notes" || notes !== null) return;
    api
      .sessionNotesLoad(id)
      .then((n) => setNotes(typeof n === "string" ? n : ""))
      .catch(() => setNotes(""));
  }, [tab, notes, id]);

  // Playback: the archive's bytes as a Blob URL, replaced when the cascade compresses or finishes.
  const urlRef = useRef<string | null>(null);
  const loadPlayback = useCallback(async () => {
    let has = false;
    try {
      has = (await api.sessionHasPlaybackAudio(id)) === true;
    } catch {
      has = false;
    }
    if (!has) return;
    try {
      const buf = await api.sessionPlaybackAudioBytes(id);
      const bytes = new Uint8Array(buf as ArrayBuffer);
      const url = URL.createObjectURL(new Blob([bytes], { type: playbackType(bytes) }));
      if (urlRef.current === "closed") {
        URL.revokeObjectURL(url);
        return;
      }
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
      urlRef.current = url;
      setPlayUrl(url);
      setPlayError(null);
    } catch {
      // No player then.
    }
  }, [id]);

  useEffect(() => {
    urlRef.current = null;
    void loadPlayback();
    const stop = listen<{ stage?: string }>(`tamsu://session/${id}/progress`, (e) => {
      const st = e.payload?.stage;
      if (st === "compressing" || st === "done") void loadPlayback();
    });
    return () => {
      void stop.then((f) => f()).catch(() => undefined);
      if (urlRef.current && urlRef.current !== "closed") URL.revokeObjectURL(urlRef.current);
      urlRef.current = "closed";
    };
  }, [id, loadPlayback]);

  const seek = useCallback((seconds: number) => {
    const a = audio.current;
    if (!a) return;
    a.currentTime = seconds;
    void a.play()?.catch(() => undefined);
  }, []);

  useEffect(() => {
    if (focusSeekMs !== null && playUrl && audio.current) audio.current.currentTime = focusSeekMs / 1000;
  }, [focusSeekMs, playUrl]);

  // A search hit in the summary: the first block holding a query word comes to the centre and glows.
  const summaryBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const words = queryWords(focusQuery);
    if (tab !== "summary" || words.length === 0 || !summaryBox.current) return;
    const blocks = [...summaryBox.current.querySelectorAll<HTMLElement>(".markdown-view :is(p, li, h1, h2, h3)")];
    const hit = blocks.find((b) => words.some((w) => (b.textContent ?? "").toLowerCase().includes(w)));
    if (!hit) return;
    const raf = requestAnimationFrame(() => hit.scrollIntoView?.({ block: "center", behavior: "smooth" }));
    hit.classList.add("md-found");
    const t = setTimeout(() => hit.classList.remove("md-found"), 2400);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(t);
      hit.classList.remove("md-found");
    };
  }, [tab, focusQuery, d.summary, d.view]);

  const afterMeta = async () => {
    await d.reload();
    p.onMetaChanged();
  };

  const guarded = async (fn: () => Promise<unknown>) => {
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const saveTitle = async (text: string) => {
    setTitleEdit(null);
    // Blanks clear the title: the back end keeps the old one for a null title.
    const t = text.trim();
    await guarded(async () => {
      await api.sessionMetaUpdate({ session_id: id, title: t });
      await afterMeta();
    });
  };

  const saveDate = async () => {
    const e = dateEdit;
    setDateEdit(null);
    if (!e || created === null) return;
    const next = dateEditResult(created, e.initial, { date: e.date, time: e.time });
    if (next === null) return;
    await guarded(async () => {
      await api.sessionMetaUpdate({ session_id: id, created_at_unix_seconds: next });
      await afterMeta();
    });
  };

  const setTags = (ids: string[]) =>
    guarded(async () => {
      await api.sessionAssignTags(id, ids);
      await afterMeta();
    });

  const saveSummary = async () => {
    setSaving(true);
    setError(null);
    try {
      await api.summarySaveEdit(id, editText);
      await d.reload();
      setEditing(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const start = (mode: ProcessingMode, promptId?: string | null) => {
    setError(null);
    if (mode === "regen-summary" && !promptId) p.onStartSummarize(id, displayTitle, mode, null);
    else void startProcessing({ sessionId: id, title: displayTitle, mode, promptId });
  };

  const sides = useMemo(() => {
    const m: Record<string, string | undefined> = {};
    for (const s of d.speakers ?? []) if (s.display_name) m[s.display_name] = (s.side as string | undefined) ?? undefined;
    return m;
  }, [d.speakers]);

  if (d.loadError) return <div className="summary-pane session-view"><p className="session-error">Failed to load: {d.loadError}</p></div>;
  if (!d.view || !d.meta) return <div className="summary-pane session-view"><p className="meta">Loading…</p></div>;

  const sessionTags = d.meta.tag_ids ?? [];
  const known = sessionTags.map((t) => allTags.find((x) => x.id === t)).filter((t): t is Tag => !!t);
  const others = (d.meta.attendees ?? []).filter((a) => a.role === "other");
  const transcript = d.view.transcript_md ?? "";
  const hasSummary = !!d.summary;
  const errorLine = error ? <p className="session-error">{error}</p> : null;

  return (
    <div className="summary-pane session-view" data-session={id}>
      <div className="summary-pane__eyebrow">
        {dateEdit ? (
          <span className="date-edit" onKeyDown={(e) => (e.key === "Enter" ? void saveDate() : e.key === "Escape" ? setDateEdit(null) : undefined)}>
            <input type="date" aria-label="Recording date" value={dateEdit.date} onChange={(e) => setDateEdit({ ...dateEdit, date: e.target.value })} />
            <input type="time" aria-label="Recording time" value={dateEdit.time} onChange={(e) => setDateEdit({ ...dateEdit, time: e.target.value })} />
            <button className="btn btn--small" onClick={() => void saveDate()}>
              Save
            </button>
            <button className="btn btn--small" onClick={() => setDateEdit(null)}>
              Cancel
            </button>
          </span>
        ) : (
          <button
            className="btn-link session-date"
            title="Click to change the recording date & time"
            onClick={() => {
              if (created === null) return;
              const f = dateFields(created);
              setDateEdit({ initial: f, ...f });
            }}
          >
            {created !== null ? formatFullDateTime(created) : "—"}
          </button>
        )}
        {" · "}
        <span className="session-meta">{metaText(id, manifest, hasSummary)}</span>
      </div>
      <div className="summary-pane__title-row">
        {titleEdit !== null ? (
          <input
            className="summary-pane__title session-title-input"
            autoFocus
            value={titleEdit}
            onChange={(e) => setTitleEdit(e.target.value)}
            onBlur={(e) => void saveTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") (e.target as HTMLInputElement).blur();
              else if (e.key === "Escape") setTitleEdit(null);
            }}
          />
        ) : (
          <h1 className="summary-pane__title" title="Click to rename" onClick={() => setTitleEdit(title)} style={{ flex: 1 }}>
            {title.trim() !== "" ? title : created !== null ? formatFullDateTime(created) : "—"}
          </h1>
        )}
        <SessionActionsMenu
          busy={busy}
          hasSummary={hasSummary}
          userEdited={!!d.summary?.user_edited}
          provider={provider}
          prompts={prompts}
          sentIntegrationIds={d.meta.sent_integration_ids ?? []}
          hasChat={hasChat}
          onEditSummary={() => {
            setEditText(d.summary?.markdown ?? "");
            setEditing(true);
            setTab("summary");
          }}
          onRegenSummary={(promptId) => start("regen-summary", promptId)}
          onRegenTranscript={() => start("regen-transcript")}
          onPolish={() => start("polish-transcript")}
          onRepair={() => {
            setError(null);
            void guarded(async () => {
              const n = await api.repairSession(id);
              await d.reload();
              if (n === 0) setError("Nothing to repair — all files present.");
            });
          }}
          onSendTo={(integrationId, name) => {
            // The menu closes on the click: the result is a notice, where the user is looking.
            showNotice({ id: "send-to", severity: "working", title: `Sending to ${name}…` });
            void (async () => {
              try {
                await api.integrationPush(id, integrationId);
                showNotice({ id: "send-to", severity: "done", title: `Sent to ${name}`, autoDismissMs: 4000 });
                await d.reload();
              } catch (e) {
                showNotice({ id: "send-to", severity: "error", title: `Couldn't send to ${name}`, body: failureCause(e) });
              }
            })();
          }}
          onExport={() => void exportSummaryMarkdown(d.summary?.markdown ?? "", title.trim() !== "" ? title : id)}
          onDelete={() => setDeleting(true)}
          onDeleteChat={() => {
            setError(null);
            void guarded(async () => {
              await api.liveChatDelete(id);
              setHasChat(false);
              setChatGeneration((g) => g + 1);
            });
          }}
        />
      </div>
      <div className="summary-pane__meta session-tags">
        {known.map((t) => (
          <TagChip key={t.id} tag={t} onEdit={() => setTagDialog(t)} onRemove={() => void setTags(sessionTags.filter((x) => x !== t.id))} />
        ))}
        <TagCombobox exclude={sessionTags} onPick={(t) => void setTags([...sessionTags, t.id])} />
        {others.length > 0 && <span className="session-attendees">w/ {others.map((a) => a.display_name).join(", ")}</span>}
      </div>
      {playUrl && (
        <div className="playback">
          <audio
            ref={audio}
            className="playback__audio"
            controls
            preload="auto"
            src={playUrl}
            onLoadedMetadata={() => {
              if (focusSeekMs !== null && audio.current) audio.current.currentTime = focusSeekMs / 1000;
            }}
            onError={() => {
              const err = audio.current?.error;
              const text = audioErrorText(err?.code ?? 0, err?.message);
              console.error("audio load failed", { sessionId: id, url: playUrl, code: err?.code, message: err?.message });
              setPlayError(text);
            }}
          />
          {playError && (
            <span className="playback__err" title={`can't play — ${playError}`}>
              can't play — {playError}
            </span>
          )}
        </div>
      )}
      <div className="detail-tabs">
        {/* The copy button sits beside the tabs, outside the tab list. */}
        <div className="detail-tabs__list" role="tablist">
        {SESSION_TABS.map((t) => (
          <button
            key={t}
            role="tab"
            aria-selected={tab === t}
            className={`detail-tabs__tab${tab === t ? " detail-tabs__tab--on" : ""}`}
            onClick={() => {
              chosen.current = true;
              setTab(t);
            }}
          >
            {t[0].toUpperCase() + t.slice(1)}
          </button>
        ))}
        </div>
        <span style={{ marginLeft: "auto" }}>
          {tab === "summary" && d.summary && <CopyButton kind="summary" text={d.summary.markdown} label="Copy" provider={provider} />}
          {tab === "transcript" && transcript !== "" && <CopyButton kind="transcript" text={transcript} label="Copy all" provider={provider} />}
        </span>
      </div>
      <div className="session-tab" data-tab={tab} ref={summaryBox}>
        {/* The summary and notes tabs place the error line themselves; elsewhere it would go unseen. */}
        {tab !== "summary" && tab !== "notes" && errorLine}
        {tab === "summary" && (
          <SummaryPanel
            summary={d.summary}
            loadError={d.summaryError}
            editing={editing}
            editText={editText}
            onEditText={setEditText}
            onStartEdit={() => {
              setEditText(d.summary?.markdown ?? "");
              setEditing(true);
            }}
            onCancelEdit={() => setEditing(false)}
            busy={busy}
            error={error}
            provider={provider}
            onNavigateToProviders={p.onNavigateToProviders}
            onGenerate={() => {
              setError(null);
              p.onStartSummarize(id, displayTitle, "regen-summary");
            }}
            onSave={() => void saveSummary()}
          />
        )}
        {tab === "notes" && <NotesTab id={id} notes={notes} onNotes={setNotes} error={errorLine} onError={setError} />}
        {tab === "transcript" && (
          <>
            <ChaptersPanel
              chapters={d.chapters}
              sessionId={id}
              seek={playUrl ? seek : undefined}
              onChanged={d.reload}
              busy={busy}
              provider={provider}
              onNavigateToProviders={p.onNavigateToProviders}
            />
            <TranscriptView
              markdown={d.view.transcript_md}
              sessionId={id}
              seek={playUrl ? seek : undefined}
              finalizing={finalizing}
              focusQuery={focusQuery}
              focusSeekMs={focusSeekMs}
              sides={sides}
              onCut={() => void afterMeta()}
            />
          </>
        )}
        {tab === "participants" && (
          <SpeakersEditor
            sessionId={id}
            title={title.trim() !== "" ? title : null}
            diarizationUnavailable={manifest?.diarization_unavailable === true}
            invitees={d.meta.attendees ?? []}
            onChanged={d.reload}
          />
        )}
        {tab === "chat" && <MeetingChatPanel key={`${id}:${chatGeneration}`} sessionId={id} live={false} onHasMessages={setHasChat} />}
      </div>
      <div className="summary-pane__sid">
        <em>{id}</em>
      </div>
      {tagDialog && <TagSettingsDialog tag={tagDialog} onClose={() => setTagDialog(null)} onSaved={() => void d.reload()} />}
      {deleting && (
        <ConfirmDialog
          title="Delete this recording?"
          body={
            <>
              <p>
                The audio, transcript, summary, notes, and tags for <strong>{displayTitle}</strong> will be permanently deleted.
              </p>
              <p>This can't be undone.</p>
            </>
          }
          confirmLabel="Delete"
          danger
          typedConfirm="DELETE"
          onCancel={() => setDeleting(false)}
          onConfirm={async () => {
            await api.deleteSession(id);
            setDeleting(false);
            p.onDeleted(id);
          }}
        />
      )}
    </div>
  );
}

function NotesTab(p: { id: string; notes: string | null; onNotes: (n: string) => void; error: React.ReactNode; onError: (e: string | null) => void }) {
  const text = p.notes ?? "";
  const size = useMemo(() => utf8Length(text), [text]);
  if (p.notes !== null && size > NOTES_EDIT_LIMIT)
    return (
      <div className="notes-tab">
        <p className="meta">{tooLargeLine(size)}</p>
        <pre className="notes-readonly">{text}</pre>
      </div>
    );
  return (
    <div className="notes-tab">
      {p.notes === null ? (
        <p className="meta">Loading…</p>
      ) : (
        <NotesEditor value={text} onChange={p.onNotes} minHeight={260} />
      )}
      <div className="summary-actions">
        <button
          className="btn btn--primary"
          onClick={() =>
            void api.sessionNotesSave(p.id, text).then(
              () => p.onError(null),
              (e) => p.onError(errorText(e)),
            )
          }
        >
          Save notes
        </button>
        {p.error}
      </div>
    </div>
  );
}

// Everything about one meeting: header with title, date, tags and actions; the player; five tabs.
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { errorText, failureCause } from "../../api/format";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { showNotice } from "../../stores/notices";
import { isProcessing, startProcessing, subscribeProcessing, type ProcessingMode } from "../../stores/processing";
import { currentRecordingSnapshot, recordingActive, subscribeRecordingSnapshot } from "../../stores/recordingSnapshot";
import { currentFinalizePhase, subscribeFinalizePhase } from "../finalize/finalizeStore";
import { ChaptersPanel } from "./ChaptersPanel";
import { CopyButton } from "./CopyButton";
import { exportSummaryMarkdown } from "./exportSummary";
import { NotesTab, useSessionNotes } from "./NotesTab";
import { SessionActionsMenu } from "./SessionActionsMenu";
import { SessionHeader } from "./SessionHeader";
import { SessionPlayer, type PlayerHandle } from "./SessionPlayer";
import { onTabListKey } from "../../components/useMenuKeys";
import { SessionTags } from "./SessionTags";
import { recordingMark, SESSION_TABS } from "./sessionLogic";
import { SummaryPanel } from "./SummaryPanel";
import { TranscriptView } from "./TranscriptView";
import { MeetingChatPanel } from "../chat/MeetingChatPanel";
import { SpeakersEditor } from "../speakers/SpeakersEditor";
import { useFoundBlock } from "./useFoundBlock";
import { useSessionDetail } from "./useSessionDetail";
import { useSessionSideData } from "./useSessionSideData";
import { useSessionTab, type FocusRequest } from "./useSessionTab";
import { useSummaryEdit } from "./useSummaryEdit";

export type { FocusRequest } from "./useSessionTab";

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

function useRecordingHere(sessionId: string): boolean {
  return useSyncExternalStore(subscribeRecordingSnapshot, () => {
    const s = currentRecordingSnapshot();
    return recordingActive(s) && s?.session_id === sessionId;
  });
}

export function SessionView(p: SessionViewProps) {
  const id = p.sessionId;
  const d = useSessionDetail(id);
  const side = useSessionSideData(id);
  const { tab, choose, focusQuery, focusSeekMs } = useSessionTab(id, d, side, p.focus);
  const held = useProcessingHeld(id);
  const finalizingPhase = useFinalizingPhase(id);
  const recordingHere = useRecordingHere(id);
  const [error, setError] = useState<string | null>(null);
  const summaryEdit = useSummaryEdit(id, d.reload, setError);
  const notes = useSessionNotes(id, tab === "notes");
  const [chatGeneration, setChatGeneration] = useState(0);
  const [deleting, setDeleting] = useState(false);
  const player = useRef<PlayerHandle>(null);
  const [playable, setPlayable] = useState(false);
  const [audioRevision, setAudioRevision] = useState(0);
  const summaryBox = useRef<HTMLDivElement>(null);
  useFoundBlock(summaryBox, tab === "summary", focusQuery, d.summary ?? d.view);

  const busy = summaryEdit.saving || held;
  const finalizing = finalizingPhase || held;
  const manifest = d.view?.manifest_json;
  const created = typeof manifest?.created_at_unix_seconds === "number" ? manifest.created_at_unix_seconds : null;
  const title = d.meta?.title ?? "";
  const displayTitle = title.trim() !== "" ? title : id;
  const seek = useCallback((seconds: number) => player.current?.seek(seconds), []);

  const sides = useMemo(() => {
    const m: Record<string, string | undefined> = {};
    for (const s of d.speakers ?? []) if (s.display_name) m[s.display_name] = s.side ?? undefined;
    return m;
  }, [d.speakers]);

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

  const updateMeta = (change: Record<string, unknown>) =>
    guarded(async () => {
      await api.sessionMetaUpdate({ session_id: id, ...change });
      await afterMeta();
    });

  const setTags = (ids: string[]) =>
    guarded(async () => {
      await api.sessionAssignTags(id, ids);
      await afterMeta();
    });

  const start = (mode: ProcessingMode, promptId?: string | null) => {
    setError(null);
    if (mode === "regen-summary" && !promptId) p.onStartSummarize(id, displayTitle, mode, null);
    else void startProcessing({ sessionId: id, title: displayTitle, mode, promptId });
  };

  const sendTo = (integrationId: string, name: string) => {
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
  };

  if (d.loadError) return <div className="summary-pane session-view"><p className="session-error">Failed to load: {d.loadError}</p></div>;
  if (!d.view || !d.meta) return <div className="summary-pane session-view"><p className="meta">Loading…</p></div>;

  const transcript = d.view.transcript_md ?? "";
  const hasSummary = !!d.summary;
  const errorLine = error ? <p className="session-error">{error}</p> : null;

  const actions = (
    <SessionActionsMenu
      busy={busy}
      hasSummary={hasSummary}
      userEdited={!!d.summary?.user_edited}
      provider={side.provider}
      prompts={side.prompts}
      sentIntegrationIds={d.meta.sent_integration_ids ?? []}
      hasChat={side.hasChat}
      onEditSummary={() => {
        summaryEdit.begin(d.summary?.markdown ?? "");
        choose("summary");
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
      onSendTo={sendTo}
      onExport={() => void exportSummaryMarkdown(d.summary?.markdown ?? "", displayTitle)}
      onDelete={() => setDeleting(true)}
      onDeleteChat={() => {
        setError(null);
        void guarded(async () => {
          await api.liveChatDelete(id);
          side.setHasChat(false);
          setChatGeneration((g) => g + 1);
        });
      }}
    />
  );

  return (
    <div className={`summary-pane session-view${tab === "transcript" ? " session-view--transcript" : ""}`} data-session={id}>
      <SessionHeader
        sessionId={id}
        manifest={manifest}
        created={created}
        title={title}
        hasSummary={hasSummary}
        mark={recordingMark(manifest, recordingHere)}
        // Blanks clear the title: the back end keeps the old one for a null title.
        onTitle={(t) => updateMeta({ title: t })}
        onCreated={(at) => updateMeta({ created_at_unix_seconds: at })}
        actions={actions}
      />
      <SessionTags tagIds={d.meta.tag_ids ?? []} attendees={d.meta.attendees ?? []} onTags={(ids) => void setTags(ids)} onTagSaved={() => void d.reload()} />
      <SessionPlayer ref={player} sessionId={id} seekMs={focusSeekMs} onPlayable={setPlayable} revision={audioRevision} />
      <div className="detail-tabs">
        {/* The copy button sits beside the tabs, outside the tab list. */}
        <div className="detail-tabs__list" role="tablist" aria-label="Meeting" onKeyDown={(e) => onTabListKey(e, SESSION_TABS, tab, choose)}>
          {SESSION_TABS.map((t) => (
            <button
              key={t}
              role="tab"
              aria-selected={tab === t}
              tabIndex={tab === t ? 0 : -1}
              className={`detail-tabs__tab${tab === t ? " detail-tabs__tab--on" : ""}`}
              onClick={() => choose(t)}
            >
              {t[0].toUpperCase() + t.slice(1)}
            </button>
          ))}
        </div>
        <span style={{ marginLeft: "auto" }}>
          {tab === "summary" && d.summary && <CopyButton kind="summary" text={d.summary.markdown} label="Copy" provider={side.provider} />}
          {tab === "transcript" && transcript !== "" && <CopyButton kind="transcript" text={transcript} label="Copy all" provider={side.provider} />}
        </span>
      </div>
      <div className="session-tab" data-tab={tab} ref={summaryBox}>
        {/* The summary and notes tabs place the error line themselves; elsewhere it would go unseen. */}
        {tab !== "summary" && tab !== "notes" && errorLine}
        {tab === "summary" && (
          <SummaryPanel
            summary={d.summary}
            loadError={d.summaryError}
            editing={summaryEdit.editing}
            editText={summaryEdit.text}
            onEditText={summaryEdit.setText}
            onStartEdit={() => summaryEdit.begin(d.summary?.markdown ?? "")}
            onCancelEdit={summaryEdit.cancel}
            busy={busy}
            error={error}
            provider={side.provider}
            onNavigateToProviders={p.onNavigateToProviders}
            onGenerate={() => {
              setError(null);
              p.onStartSummarize(id, displayTitle, "regen-summary");
            }}
            onSave={() => void summaryEdit.save()}
          />
        )}
        {tab === "notes" && <NotesTab id={id} notes={notes} error={errorLine} onError={setError} />}
        {tab === "transcript" && (
          <>
            <ChaptersPanel
              chapters={d.chapters}
              sessionId={id}
              seek={playable ? seek : undefined}
              onChanged={d.reload}
              busy={busy}
              provider={side.provider}
              onNavigateToProviders={p.onNavigateToProviders}
            />
            <TranscriptView
              markdown={d.view.transcript_md}
              sessionId={id}
              seek={playable ? seek : undefined}
              finalizing={finalizing}
              focusQuery={focusQuery}
              focusSeekMs={focusSeekMs}
              sides={sides}
              onCut={() => {
                setAudioRevision((r) => r + 1);
                void afterMeta();
              }}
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
        {tab === "chat" && <MeetingChatPanel key={`${id}:${chatGeneration}`} sessionId={id} live={false} onHasMessages={side.setHasChat} />}
      </div>
      <div className="summary-pane__sid">
        <em>{id}</em>
      </div>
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

// The session view's data: five calls in parallel, the newest load wins, and a summary that cannot
// be read does not hide the meeting (only the session and its metadata must load).
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { subscribeLibraryChanged } from "../../stores/libraryChanged";
import type { Chapter } from "./ChaptersPanel";
import type { ManifestLike, SpeakerRecord, SummaryRecord } from "./sessionLogic";

export interface SessionMeta {
  title: string | null;
  tag_ids: string[];
  attendees?: Array<{ display_name: string; role: string }>;
  sent_integration_ids?: string[];
}

export interface SessionDetail {
  view: { manifest_json: ManifestLike; transcript_md: string | null } | null;
  meta: SessionMeta | null;
  summary: SummaryRecord | null;
  summaryError: string | null;
  chapters: { chapters: Chapter[] } | null;
  speakers: SpeakerRecord[] | null;
  loadError: string | null;
}

const EMPTY: SessionDetail = { view: null, meta: null, summary: null, summaryError: null, chapters: null, speakers: null, loadError: null };

export function useSessionDetail(sessionId: string): SessionDetail & { reload: () => Promise<void> } {
  const [d, setD] = useState<SessionDetail>(EMPTY);
  const seq = useRef(0);

  const reload = useCallback(async () => {
    const mine = ++seq.current;
    const [view, meta, summary, chapters, speakers] = await Promise.allSettled([
      api.readSession(sessionId),
      api.sessionMetaGet(sessionId),
      api.summaryLoad(sessionId),
      api.loadSessionChapters(sessionId).catch(() => null),
      api.listSessionSpeakers(sessionId).catch(() => []),
    ]);
    if (mine !== seq.current) return;
    const failed = [view, meta].find((r) => r.status === "rejected") as PromiseRejectedResult | undefined;
    if (failed) {
      setD((old) => ({ ...old, loadError: errorText(failed.reason) }));
      return;
    }
    setD({
      view: (view as PromiseFulfilledResult<SessionDetail["view"]>).value,
      meta: (meta as PromiseFulfilledResult<SessionMeta>).value,
      summary: summary.status === "fulfilled" ? ((summary.value as SummaryRecord | null) ?? null) : null,
      summaryError: summary.status === "rejected" ? errorText(summary.reason) : null,
      chapters: chapters.status === "fulfilled" ? ((chapters.value as SessionDetail["chapters"]) ?? null) : null,
      speakers: speakers.status === "fulfilled" ? ((speakers.value as SpeakerRecord[]) ?? []) : [],
      loadError: null,
    });
  }, [sessionId]);

  useEffect(() => {
    setD(EMPTY);
    void reload();
    return subscribeLibraryChanged((e) => {
      if (e.session_id === sessionId || e.session_id === "") void reload();
    });
  }, [sessionId, reload]);

  return { ...d, reload };
}

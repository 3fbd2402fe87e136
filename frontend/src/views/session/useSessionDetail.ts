// The session view's data: five calls in parallel, the newest load wins, and a summary that cannot
// be read does not hide the meeting (only the session and its metadata must load).
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { subscribeLibraryChanged } from "../../stores/libraryChanged";
import type { ChaptersRecord, SessionMeta, SessionRead, SpeakerRecord, SummaryRecord } from "../../api/answers";
import { ignoreBackgroundFailure } from "../../api/failures";

export type { SessionMeta } from "../../api/answers";

export interface SessionDetail {
  view: SessionRead | null;
  meta: SessionMeta | null;
  summary: SummaryRecord | null;
  summaryError: string | null;
  chapters: ChaptersRecord | null;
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
      // Chapters that cannot be read leave the meeting without its chapter list, nothing else.
      ignoreBackgroundFailure(api.loadSessionChapters(sessionId), null),
      // Only the transcript's side labels come from here; the speakers panel says why its own read failed.
      ignoreBackgroundFailure(api.listSessionSpeakers(sessionId), []),
    ]);
    if (mine !== seq.current) return;
    if (view.status === "rejected" || meta.status === "rejected") {
      const reason = view.status === "rejected" ? view.reason : meta.status === "rejected" ? meta.reason : null;
      setD((old) => ({ ...old, loadError: errorText(reason) }));
      return;
    }
    setD({
      view: view.value,
      meta: meta.value,
      summary: summary.status === "fulfilled" ? (summary.value ?? null) : null,
      summaryError: summary.status === "rejected" ? errorText(summary.reason) : null,
      chapters: chapters.status === "fulfilled" ? (chapters.value ?? null) : null,
      speakers: speakers.status === "fulfilled" ? (speakers.value ?? []) : [],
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

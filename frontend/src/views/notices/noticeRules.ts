// What background work looks like in the notice stack: workflow runs, the library question and
// speaker re-grouping, each under an id of its own so a newer state replaces the older one in place.
import type { Notice } from "../../stores/notices";
import type { QaRecord } from "../../stores/qa";

export interface WorkflowRunEvent {
  run_id: string;
  workflow_id?: string;
  workflow_name?: string;
  status: string;
  step_index?: number;
  step_count?: number;
  step_label?: string;
}

export function workflowRunNotice(run: WorkflowRunEvent, openHistory: () => void): Notice {
  const id = `workflow:${run.run_id}`;
  const title = run.workflow_name ?? "";
  switch (run.status) {
    case "running": {
      const index = Number(run.step_index) || 0;
      const count = Number(run.step_count) || 0;
      return {
        id,
        severity: "working",
        title,
        body: run.step_label ? `step ${index + 1} of ${count}: ${run.step_label}` : "starting…",
        progress: count > 0 ? index / count : undefined,
      };
    }
    case "ok":
      return { id, severity: "done", title, body: "Workflow completed.", autoDismissMs: 8000, onClick: openHistory };
    case "partial":
      return { id, severity: "warning", title, body: "Finished with some failed steps — click for History.", onClick: openHistory };
    default:
      return { id, severity: "error", title, body: "Workflow failed — click for History.", onClick: openHistory };
  }
}

export const QA_NOTICE_ID = "qa-ask";

/** The question's notice, or null when it is to be withdrawn (idle or cancelled). */
export function askNotice(r: QaRecord, openSearch: () => void, cancel: () => void): Notice | null {
  const query = r.query ?? "";
  switch (r.status) {
    case "asking":
      return {
        id: QA_NOTICE_ID,
        severity: "working",
        title: "Asking AI…",
        body: query,
        onClick: openSearch,
        actions: [{ label: "Cancel", onClick: cancel }],
      };
    case "done":
      return { id: QA_NOTICE_ID, severity: "done", title: "Answer ready", body: query, onClick: openSearch, autoDismissMs: 8000 };
    case "error":
      return { id: QA_NOTICE_ID, severity: "error", title: "Ask failed", body: r.error ?? "", onClick: openSearch, autoDismissMs: 10_000 };
    default:
      return null;
  }
}

/** A session title in straight double quotes; a blank or missing one reads "this meeting". */
export function quotedTitle(title: string | null | undefined): string {
  const t = (title ?? "").trim();
  return `"${t === "" ? "this meeting" : title}"`;
}

export interface DiarizingEntry {
  sessionId: string;
  title?: string | null;
}
export interface DiarizedEntry extends DiarizingEntry {
  ok: boolean;
  at: number;
}

export const diarizingNotice = (e: DiarizingEntry): Notice => ({
  id: `diarizing:${e.sessionId}`,
  severity: "working",
  title: `Re-diarizing ${quotedTitle(e.title)}…`,
});

export const diarizedNotice = (e: DiarizedEntry, openSession: (sessionId: string) => void): Notice => ({
  id: `diarized:${e.sessionId}`,
  severity: e.ok ? "done" : "error",
  title: e.ok ? `Grouped voices — ${quotedTitle(e.title)}` : `Voice grouping failed — ${quotedTitle(e.title)}`,
  autoDismissMs: 6000,
  onClick: () => openSession(e.sessionId),
});

// The root's bookkeeping of re-grouping runs, fed by the page events around `diarize_session`.
export const RECENT_KEEP_MS = 6000;
export const RECENT_SWEEP_MS = 6500;

export function diarizeStarted(list: DiarizingEntry[], e: DiarizingEntry): DiarizingEntry[] {
  return list.some((x) => x.sessionId === e.sessionId) ? list : [...list, { sessionId: e.sessionId, title: e.title }];
}

export function diarizeFinished(
  diarizing: DiarizingEntry[],
  recent: DiarizedEntry[],
  done: { sessionId: string; ok: boolean },
  now: number,
): { diarizing: DiarizingEntry[]; recent: DiarizedEntry[] } {
  const listed = diarizing.find((x) => x.sessionId === done.sessionId);
  if (!listed) return { diarizing, recent };
  return {
    diarizing: diarizing.filter((x) => x !== listed),
    recent: [...recent.filter((x) => x.sessionId !== done.sessionId), { sessionId: listed.sessionId, title: listed.title, ok: done.ok, at: now }],
  };
}

export const dropOldDiarized = (recent: DiarizedEntry[], now: number) => recent.filter((x) => now - x.at <= RECENT_KEEP_MS);

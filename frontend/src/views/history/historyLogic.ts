// The automation history: the two logs read page by page and merged into one table, newest first.
import type { Delivery, Run, QueuedRun } from "../../api/answers";

export const PAGE = 200;

export type { Delivery, RunStep, Run, QueuedRun } from "../../api/answers";

export interface LiveRun {
  run_id: string;
  step_index: number;
  step_count: number;
  step_label: string;
}

export type Row = { kind: "delivery"; at: number; delivery: Delivery } | { kind: "run"; at: number; run: Run };

/** Deliveries and runs by time, newest first; equal times keep deliveries before runs, each in log order. */
export function mergeRows(deliveries: Delivery[], runs: Run[]): Row[] {
  const rows: Row[] = [
    ...deliveries.map((d) => ({ kind: "delivery" as const, at: d.at_unix_seconds, delivery: d })),
    ...runs.map((r) => ({ kind: "run" as const, at: r.at_unix_seconds, run: r })),
  ];
  // Array sort is stable, so the concatenation order settles ties.
  return rows.sort((a, b) => b.at - a.at);
}

/** A page shorter than PAGE means its log has nothing more. */
export const allLoaded = (deliveryPage: unknown[], runPage: unknown[]) => deliveryPage.length < PAGE && runPage.length < PAGE;

export const loadMoreOffered = (runsLoaded: boolean, everything: boolean, deliveries: number, runs: number) =>
  runsLoaded && !everything && (deliveries >= PAGE || runs >= PAGE);

/** What a queued run's line says after " — ". */
export const queueProgress = (q: QueuedRun, live: LiveRun | null) =>
  live && live.run_id === q.run_id ? `step ${live.step_index + 1} of ${live.step_count}: ${live.step_label}` : "queued";

export const stepCount = (n: number) => `${n} step${n === 1 ? "" : "s"}`;

export const deliveryDetail = (d: Delivery) => {
  const sent = d.payloads_sent ?? [];
  return `${d.integration_name} (${d.kind})${sent.length ? ` · ${sent.join(", ")}` : ""}`;
};

export const formatWhen = (unix: number) =>
  new Date(unix * 1000).toLocaleString(undefined, { year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });

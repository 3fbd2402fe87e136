// History: workflow runs and deliveries to destinations in one table, with queued runs above it.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import {
  allLoaded,
  deliveryDetail,
  formatWhen,
  loadMoreOffered,
  mergeRows,
  PAGE,
  queueProgress,
  stepCount,
  type Delivery,
  type LiveRun,
  type QueuedRun,
  type Run,
} from "./historyLogic";
import "../../styles/automation.css";

interface RunEvent extends LiveRun {
  status: string;
}

const list = <T,>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

function Result({ status }: { status: string }) {
  return status === "ok" ? <span className="hist-ok">OK</span> : <span className="wf-danger">{status}</span>;
}

export function HistoryView({ onOpenSession }: { onOpenSession: (sessionId: string) => void }) {
  const [deliveries, setDeliveries] = useState<Delivery[]>([]);
  const [runs, setRuns] = useState<Run[] | null>(null);
  const [queue, setQueue] = useState<QueuedRun[]>([]);
  const [everything, setEverything] = useState(false);
  const [live, setLive] = useState<LiveRun | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  // The offsets of the next pages, moved only once both pages have arrived.
  const offsets = useRef({ deliveries: 0, runs: 0 });
  // Runs ending close together start loads that may answer out of order: only the last one started
  // (which began after every end it was told of) may fill the view, or an older answer would leave
  // a finished run queued and out of the table until the next event.
  const latestLoad = useRef(0);

  const load = useCallback(async () => {
    const mine = ++latestLoad.current;
    setError(null);
    try {
      const [d, r, q] = await Promise.all([api.integrationHistory(PAGE, 0), api.workflowHistory(PAGE, 0), api.workflowQueueState()]);
      if (mine !== latestLoad.current) return;
      const dl = list(d);
      const rl = list(r);
      setDeliveries(dl);
      setRuns(rl);
      setQueue(list(q));
      offsets.current = { deliveries: dl.length, runs: rl.length };
      setEverything(allLoaded(dl, rl));
    } catch (e) {
      if (mine === latestLoad.current) setError(errorText(e));
    }
  }, []);

  const more = async () => {
    setError(null);
    try {
      const o = offsets.current;
      const [d, r] = await Promise.all([api.integrationHistory(PAGE, o.deliveries), api.workflowHistory(PAGE, o.runs)]);
      const dl = list(d);
      const rl = list(r);
      offsets.current = { deliveries: o.deliveries + dl.length, runs: o.runs + rl.length };
      setDeliveries((x) => [...x, ...dl]);
      setRuns((x) => [...(x ?? []), ...rl]);
      setEverything(allLoaded(dl, rl));
    } catch (e) {
      setError(errorText(e));
    }
  };

  useEffect(() => {
    let mounted = true;
    const stop = listen<RunEvent>("workflow:run", (e) => {
      const p = e.payload;
      if (!mounted || !p) return;
      if (p.status === "running") setLive({ run_id: p.run_id, step_index: p.step_index, step_count: p.step_count, step_label: p.step_label ?? "" });
      else {
        setLive(null);
        void load();
      }
    });
    // Loaded once the listener is in place, so a run that ends meanwhile still reloads the table.
    const first = () => mounted && void load();
    stop.then(first, first);
    return () => {
      mounted = false;
      unlistenWhenReady(stop);
    };
  }, [load]);

  const toggle = (id: string) =>
    setExpanded((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });

  const rows = runs ? mergeRows(deliveries, runs) : [];
  const link = (sessionId: string, title: string | null) => (
    <button type="button" className="btn-link" onClick={() => onOpenSession(sessionId)}>
      {title || sessionId}
    </button>
  );

  return (
    <div className="history">
      <div className="history__head">
        <h1 className="h1">History</h1>
        <button type="button" className="btn" onClick={() => void load()}>
          Refresh
        </button>
      </div>
      <p className="meta">Workflow runs and meetings pushed to your outbound destinations.</p>
      {error && <p className="wf-danger history__error">{error}</p>}
      {queue.map((q) => (
        <div className="history__queued" key={q.run_id} data-run={q.run_id}>
          ⏳ <strong>{q.workflow_name}</strong> {q.session_title || q.session_id} — {queueProgress(q, live)}
        </div>
      ))}
      {runs && rows.length === 0 && queue.length === 0 && (
        <p className="meta history__empty">
          Nothing here yet. Workflow runs and manual sends both land in this list — create a workflow in Workflows, or use “Send to…” on a meeting.
        </p>
      )}
      {rows.length > 0 && (
        <table className="history__table">
          <thead>
            <tr>
              <th>When</th>
              <th>Meeting</th>
              <th>Source</th>
              <th>Detail</th>
              <th>Result</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => {
              if (row.kind === "delivery") {
                const d = row.delivery;
                return (
                  <tr key={`d${i}`} data-kind="delivery">
                    <td className="meta">{formatWhen(d.at_unix_seconds)}</td>
                    <td>{link(d.session_id, d.meeting_title)}</td>
                    <td>Manual</td>
                    <td>{deliveryDetail(d)}</td>
                    <td>
                      <Result status={d.status} />
                    </td>
                  </tr>
                );
              }
              const r = row.run;
              const open = expanded.has(r.run_id);
              const steps = r.steps ?? [];
              return [
                <tr key={`r${i}`} data-kind="run" data-run={r.run_id}>
                  <td className="meta">{formatWhen(r.at_unix_seconds)}</td>
                  <td>{link(r.session_id, r.session_title)}</td>
                  <td>{r.workflow_name}</td>
                  <td>
                    <button type="button" className="btn-link" aria-label={`Expand run ${r.run_id}`} aria-expanded={open} onClick={() => toggle(r.run_id)}>
                      {open ? "▾" : "▸"} {stepCount(steps.length)}
                    </button>
                  </td>
                  <td>
                    <Result status={r.status} />
                  </td>
                </tr>,
                open && (
                  <tr key={`s${i}`} className="history__steps">
                    <td />
                    <td colSpan={4}>
                      {steps.length === 0 ? (
                        <span className="meta">No steps ran.</span>
                      ) : (
                        steps.map((s, j) => (
                          <div className="history__step" key={j}>
                            {j + 1}. {s.label} <code>{s.duration_ms} ms</code> {s.status === "ok" ? <span className="hist-ok">{s.status}</span> : <span className="wf-danger">{s.status}</span>}
                          </div>
                        ))
                      )}
                    </td>
                  </tr>
                ),
              ];
            })}
          </tbody>
        </table>
      )}
      {loadMoreOffered(runs !== null, everything, deliveries.length, (runs ?? []).length) && (
        <button type="button" className="btn history__more" onClick={() => void more()}>
          Load more
        </button>
      )}
    </div>
  );
}

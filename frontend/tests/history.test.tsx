import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { HistoryView } from "../src/views/history/HistoryView";
import { deliveryDetail, mergeRows, type Delivery, type Run } from "../src/views/history/historyLogic";
import { domHost } from "./domHost";
import { fakeShell, type Call } from "./fakeTransport";

const delivery = (at: number, extra: Partial<Delivery> = {}): Delivery => ({
  at_unix_seconds: at,
  session_id: `s${at}`,
  meeting_title: "Weekly",
  integration_id: "d1",
  integration_name: "Team hook",
  kind: "webhook",
  payloads_sent: ["summary", "transcript"],
  status: "ok",
  ...extra,
});
const run = (at: number, id = `r${at}`, extra: Partial<Run> = {}): Run => ({
  run_id: id,
  at_unix_seconds: at,
  workflow_name: "Send",
  session_id: "s1",
  session_title: "",
  status: "ok",
  steps: [{ label: "Send to Team hook", status: "ok", duration_ms: 12 }],
  ...extra,
});

describe("history rules", () => {
  it("merges newest first; equal times keep deliveries before runs, each in log order", () => {
    const rows = mergeRows([delivery(5, { session_id: "d5" }), delivery(3, { session_id: "d3a" }), delivery(3, { session_id: "d3b" })], [run(4), run(3, "r3a"), run(3, "r3b"), run(1)]);
    expect(rows.map((r) => (r.kind === "delivery" ? r.delivery.session_id : r.run.run_id))).toEqual(["d5", "r4", "d3a", "d3b", "r3a", "r3b", "r1"]);
  });

  it.each([
    [["summary", "transcript"], "Team hook (webhook) · summary, transcript"],
    [[], "Team hook (webhook)"],
  ])("delivery detail for %j", (sent, text) => expect(deliveryDetail(delivery(1, { payloads_sent: sent }))).toBe(text));
});

describe("HistoryView", () => {
  const { host, render, settle, button } = domHost();
  let calls: Call[];
  let runs: Run[];
  let deliveries: Delivery[];
  let queue: unknown[];
  let fail: string | null;
  const page = <T,>(all: T[], a: { limit: number; skip: number }) => all.slice(a.skip, a.skip + a.limit);
  beforeEach(() => {
    fail = null;
    queue = [];
    runs = Array.from({ length: 205 }, (_, i) => run(10_000 - i));
    deliveries = Array.from({ length: 10 }, (_, i) => delivery(20_000 - i));
    calls = fakeShell({
      integration_history: (a) => {
        if (fail) throw fail;
        return page(deliveries, a);
      },
      workflow_history_read: (a) => page(runs, a),
      workflow_queue_state: () => queue,
    });
  });
  const rowCount = () => host().querySelectorAll("tbody tr[data-kind]").length;
  const pages = (name: string) => calls.filter((c) => c.name === name).map((c) => [c.args.limit, c.args.skip]);

  it("pages by 200: Load more brings the next runs and no further deliveries, then goes", async () => {
    render(<HistoryView onOpenSession={() => undefined} />);
    await settle();
    expect(rowCount()).toBe(210);
    act(() => button("Load more").click());
    await settle();
    expect(rowCount()).toBe(215);
    expect(pages("integration_history")).toEqual([[200, 0], [200, 10]]);
    expect(pages("workflow_history_read")).toEqual([[200, 0], [200, 200]]);
    expect(button("Load more")).toBeUndefined();
  });

  it("a failed page shows its text and keeps the rows and the offsets", async () => {
    render(<HistoryView onOpenSession={() => undefined} />);
    await settle();
    fail = "disk gone";
    act(() => button("Load more").click());
    await settle();
    expect(host().querySelector(".history__error")!.textContent).toBe("disk gone");
    expect(rowCount()).toBe(210);
    fail = null;
    act(() => button("Load more").click());
    await settle();
    expect(pages("workflow_history_read").at(-1)).toEqual([200, 200]);
    expect(rowCount()).toBe(215);
  });

  it("a queued run shows its live step, and a finished run reloads the table", async () => {
    runs = [run(1, "r0", { steps: [], status: "gave-up" })];
    deliveries = [delivery(2, { status: "HTTP 500: Internal Server Error", payloads_sent: [] })];
    queue = [{ run_id: "q1", workflow_name: "Send", session_id: "s1", session_title: "Weekly" }];
    render(<HistoryView onOpenSession={() => undefined} />);
    await settle();
    const line = () => host().querySelector(".history__queued")?.textContent;
    expect(line()).toBe("⏳ Send Weekly — queued");
    act(() => deliverEvent("workflow:run", { run_id: "q1", step_index: 0, step_count: 2, step_label: "Send to Team hook", status: "running" }));
    expect(line()).toBe("⏳ Send Weekly — step 1 of 2: Send to Team hook");
    // Rows: the failed delivery in the danger colour, the run with no steps.
    expect(host().querySelector('tr[data-kind="delivery"]')!.textContent).toContain("ManualTeam hook (webhook)HTTP 500: Internal Server Error");
    expect(host().querySelector('tr[data-kind="delivery"] .wf-danger')).not.toBeNull();
    const toggle = host().querySelector<HTMLButtonElement>('button[aria-label="Expand run r0"]')!;
    expect(toggle.textContent).toBe("▸ 0 steps");
    act(() => toggle.click());
    expect(host().querySelector(".history__steps")!.textContent).toBe("No steps ran.");
    queue = [];
    runs = [run(3, "q1"), ...runs];
    const before = calls.length;
    act(() => deliverEvent("workflow:run", { run_id: "q1", step_index: 2, step_count: 2, step_label: "", status: "ok" }));
    await settle();
    expect(calls.slice(before).map((c) => c.name).sort()).toEqual(["integration_history", "workflow_history_read", "workflow_queue_state"]);
    expect(line()).toBeUndefined();
    expect(host().querySelector('button[aria-label="Expand run q1"]')!.textContent).toBe("▸ 1 step");
  });

  it("of two runs ending together, the reload that answers last but began first changes nothing", async () => {
    const queued = (id: string) => ({ run_id: id, workflow_name: "Send", session_id: "s1", session_title: "Weekly" });
    let held: (() => void) | null = null;
    let hold = false;
    calls = fakeShell({
      integration_history: (a) => page(deliveries, a),
      workflow_history_read: (a) => {
        const answer = page(runs, a); // what the log held when asked
        return hold ? new Promise((r) => (held = () => r(answer))) : answer;
      },
      workflow_queue_state: () => queue,
    });
    deliveries = [];
    runs = [];
    queue = [queued("a"), queued("b")];
    render(<HistoryView onOpenSession={() => undefined} />);
    await settle();
    // Run a ends: its reload sees a finished and b queued, and answers late.
    runs = [run(3, "a")];
    queue = [queued("b")];
    hold = true;
    act(() => deliverEvent("workflow:run", { run_id: "a", step_index: 1, step_count: 1, step_label: "", status: "ok" }));
    await settle();
    // Run b ends: its reload answers at once with both finished.
    runs = [run(4, "b"), run(3, "a")];
    queue = [];
    hold = false;
    act(() => deliverEvent("workflow:run", { run_id: "b", step_index: 1, step_count: 1, step_label: "", status: "ok" }));
    await settle();
    expect(host().querySelectorAll('tr[data-kind="run"]').length).toBe(2);
    expect(held).not.toBeNull();
    act(() => held!());
    await settle();
    expect(host().querySelectorAll('tr[data-kind="run"]').length).toBe(2);
    expect(host().querySelector(".history__queued")).toBeNull();
  });

  it("names are shown as text, never as markup", async () => {
    runs = [run(2, "r1", { workflow_name: '<img src=x onerror="1">', session_title: "<b>Weekly</b>" })];
    deliveries = [delivery(1, { meeting_title: "<i>Review</i>", integration_name: "<script>x</script>" })];
    render(<HistoryView onOpenSession={() => undefined} />);
    await settle();
    expect(host().querySelectorAll("tbody img, tbody b, tbody i, tbody script")).toHaveLength(0);
    expect(host().querySelector('tr[data-kind="run"]')!.textContent).toContain('<b>Weekly</b><img src=x onerror="1">');
    expect(host().querySelector('tr[data-kind="delivery"]')!.textContent).toContain("<i>Review</i>Manual<script>x</script> (webhook)");
  });

  it("says so when there is nothing", async () => {
    runs = [];
    deliveries = [];
    render(<HistoryView onOpenSession={() => undefined} />);
    await settle();
    expect(host().textContent).toContain("Nothing here yet.");
    expect(host().querySelector("table")).toBeNull();
  });
});

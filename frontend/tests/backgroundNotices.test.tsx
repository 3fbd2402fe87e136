import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useReactHost } from "./reactHost";
import { deliverEvent, installTransport } from "../src/api/bridge";
import { NoticeStack } from "../src/components/NoticeStack";
import { currentNotices, dismissNotice } from "../src/stores/notices";
import { qaStore } from "../src/stores/qa";
import { BackgroundNotices } from "../src/views/notices/BackgroundNotices";
import {
  diarizeFinished,
  diarizeStarted,
  dropOldDiarized,
  quotedTitle,
  workflowRunNotice,
  type WorkflowRunEvent,
} from "../src/views/notices/noticeRules";
import { fakeShell } from "./fakeTransport";

const run = (r: Partial<WorkflowRunEvent>): WorkflowRunEvent => ({ run_id: "r1", workflow_name: "Follow-up", status: "running", ...r });

describe("workflow run notices", () => {
  it.each([
    [{ step_index: 1, step_count: 3, step_label: "Draft e-mail" }, "working", "step 2 of 3: Draft e-mail", 1 / 3],
    [{ step_index: 0, step_count: 0, step_label: "" }, "working", "starting…", undefined],
    [{ step_index: 0, step_count: 4 }, "working", "starting…", 0],
  ])("running %j", (fields, severity, body, progress) => {
    const n = workflowRunNotice(run(fields), () => {});
    expect(n).toMatchObject({ id: "workflow:r1", title: "Follow-up", severity, body });
    expect(n.progress).toBe(progress);
    expect(n.onClick).toBeUndefined();
    expect(n.autoDismissMs).toBeUndefined();
  });

  it.each([
    ["ok", "done", "Workflow completed.", 8000],
    ["partial", "warning", "Finished with some failed steps — click for History.", undefined],
    ["failed", "error", "Workflow failed — click for History.", undefined],
    ["cancelled", "error", "Workflow failed — click for History.", undefined],
  ])("%s ends as %s", (status, severity, body, dismiss) => {
    const open = vi.fn();
    const n = workflowRunNotice(run({ status }), open);
    expect(n).toMatchObject({ severity, body });
    expect(n.autoDismissMs).toBe(dismiss);
    n.onClick!();
    expect(open).toHaveBeenCalledOnce();
  });
});

describe("re-grouping bookkeeping", () => {
  it.each([
    [undefined, '"this meeting"'],
    [null, '"this meeting"'],
    ["   ", '"this meeting"'],
    ["Weekly sync", '"Weekly sync"'],
  ])("title %j is shown as %s", (t, q) => expect(quotedTitle(t)).toBe(q));

  it("a start lists a session once; a finish moves it to the recent list, replacing its older outcome", () => {
    let diarizing = diarizeStarted([], { sessionId: "a", title: "A" });
    diarizing = diarizeStarted(diarizing, { sessionId: "a", title: "A again" });
    diarizing = diarizeStarted(diarizing, { sessionId: "b", title: "B" });
    expect(diarizing).toEqual([{ sessionId: "a", title: "A" }, { sessionId: "b", title: "B" }]);

    const recent = [{ sessionId: "a", title: "A", ok: false, at: 10 }, { sessionId: "c", title: "C", ok: true, at: 20 }];
    const next = diarizeFinished(diarizing, recent, { sessionId: "a", ok: true }, 100);
    expect(next.diarizing).toEqual([{ sessionId: "b", title: "B" }]);
    expect(next.recent).toEqual([{ sessionId: "c", title: "C", ok: true, at: 20 }, { sessionId: "a", title: "A", ok: true, at: 100 }]);

    // A finish for a session that was not listed changes nothing.
    const same = diarizeFinished(next.diarizing, next.recent, { sessionId: "zz", ok: true }, 200);
    expect(same.recent).toBe(next.recent);
  });

  it.each([
    [6000, ["new", "edge"]],
    [6001, ["new"]],
  ])("a sweep at %s ms keeps %j", (now, kept) => {
    const recent = [
      { sessionId: "old", ok: true, at: -1 },
      { sessionId: "edge", ok: true, at: 0 },
      { sessionId: "new", ok: true, at: 5000 },
    ];
    expect(dropOldDiarized(recent, now).map((e) => e.sessionId).sort()).toEqual(kept.sort());
  });
});

const h = useReactHost();
let navigate: ReturnType<typeof vi.fn>;
beforeEach(() => {
  for (const n of currentNotices()) dismissNotice(n.id);
  qaStore.reset();
  navigate = vi.fn();
});
afterEach(() => vi.useRealTimers());
const settle = async () => {
  for (let i = 0; i < 10; i++) await act(async () => {});
};
const mount = async () => {
  act(() =>
    h.root.render(
      <>
        <BackgroundNotices navigate={navigate} />
        <NoticeStack />
      </>,
    ),
  );
  await settle();
};
const toast = (id: string) => h.host.querySelector<HTMLElement>(`[data-notice-id="${id}"]`);
const text = (id: string) => {
  const t = toast(id);
  return t ? [t.querySelector(".bgfin-toast__title")!.textContent, t.querySelector(".bgfin-toast__body")?.textContent ?? null] : null;
};

describe("WorkflowRunToasts", () => {
  it("two runs show two notices, each finishing on its own id; a click on a finished one opens History", async () => {
    fakeShell({});
    await mount();
    act(() => deliverEvent("workflow:run", run({ run_id: "r1", step_index: 1, step_count: 3, step_label: "Summarize" })));
    act(() => deliverEvent("workflow:run", run({ run_id: "r2", workflow_name: "Push to CRM", step_count: 0 })));
    expect(text("workflow:r1")).toEqual(["Follow-up", "step 2 of 3: Summarize"]);
    expect(parseFloat(toast("workflow:r1")!.querySelector<HTMLElement>(".bgfin-toast__bar")!.style.width)).toBeCloseTo(100 / 3, 6);
    expect(text("workflow:r2")).toEqual(["Push to CRM", "starting…"]);
    expect(toast("workflow:r2")!.querySelector(".bgfin-toast__bar--indeterminate")).not.toBeNull();

    act(() => deliverEvent("workflow:run", run({ run_id: "r2", workflow_name: "Push to CRM", status: "partial" })));
    expect(text("workflow:r1")).toEqual(["Follow-up", "step 2 of 3: Summarize"]);
    expect(text("workflow:r2")).toEqual(["Push to CRM", "Finished with some failed steps — click for History."]);
    act(() => toast("workflow:r2")!.click());
    expect(navigate).toHaveBeenCalledWith({ name: "history" });

    vi.useFakeTimers();
    act(() => deliverEvent("workflow:run", run({ run_id: "r1", status: "ok" })));
    expect(text("workflow:r1")).toEqual(["Follow-up", "Workflow completed."]);
    act(() => vi.advanceTimersByTime(8000));
    expect(toast("workflow:r1")).toBeNull();
    expect(toast("workflow:r2")).not.toBeNull();
  });

  it("an event without a run id shows nothing", async () => {
    fakeShell({});
    await mount();
    act(() => deliverEvent("workflow:run", { status: "running", workflow_name: "X" }));
    act(() => deliverEvent("workflow:run", null));
    expect(currentNotices()).toEqual([]);
  });
});

/** A stand-in back end for questions: each `qa_ask_stream` waits until the test settles it. */
function questionShell() {
  const pending: { resolve: (r: Response) => void; query: string; channel: number; sent: number }[] = [];
  const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });
  installTransport({
    label: "main",
    async post(name, body) {
      if (name === "plugin:event|listen") return json(1);
      if (name !== "qa_ask_stream") return json(null);
      const args = JSON.parse(body as string);
      return new Promise<Response>((resolve) => pending.push({ resolve, query: args.req.query, channel: args.onToken, sent: 0 }));
    },
    startEvents() {},
  });
  return {
    pending,
    piece: (text: string) =>
      act(() => {
        const p = pending[pending.length - 1];
        deliverEvent(`channel:${p.channel}`, { index: p.sent++, message: text });
      }),
    answer: async (i: number, v: unknown) => {
      deliverEvent(`channel:${pending[i].channel}`, { end: pending[i].sent });
      pending[i].resolve(json(v));
      await settle();
    },
    fail: async (i: number, e: unknown) => {
      pending[i].resolve(json(e, 400));
      await settle();
    },
  };
}

describe("AskStatusToasts", () => {
  const ANSWER = { answer: "Yes.", indexed_sessions: 2, total_chunks: 9, citations: [] };

  it("asking shows the query with Cancel; cancelling withdraws the notice at once and drops the late answer", async () => {
    const shell = questionShell();
    await mount();
    act(() => qaStore.ask("  what did we decide?  "));
    await settle();
    expect(text("qa-ask")).toEqual(["Asking AI…", "what did we decide?"]);
    expect(shell.pending[0].query).toBe("what did we decide?");
    act(() => toast("qa-ask")!.click());
    expect(navigate).toHaveBeenCalledWith({ name: "search" });

    act(() => toast("qa-ask")!.querySelector<HTMLButtonElement>(".bgfin-action")!.click());
    expect(toast("qa-ask")).toBeNull();
    expect(qaStore.current().status).toBe("cancelled");
    await shell.answer(0, ANSWER);
    expect(qaStore.current().status).toBe("cancelled");
    expect(toast("qa-ask")).toBeNull();
  });

  it("streamed pieces do not republish; the answer reads 'Answer ready' for 8 s", async () => {
    const shell = questionShell();
    await mount();
    act(() => qaStore.ask("who owns the budget?"));
    await settle();
    const asking = currentNotices()[0];
    shell.piece("Ali");
    shell.piece("ce");
    expect(qaStore.current().partial).toBe("Alice");
    expect(currentNotices()[0]).toBe(asking);

    vi.useFakeTimers();
    await shell.answer(0, ANSWER);
    expect(text("qa-ask")).toEqual(["Answer ready", "who owns the budget?"]);
    expect(qaStore.current().answer).toEqual(ANSWER);
    act(() => vi.advanceTimersByTime(7999));
    expect(toast("qa-ask")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(toast("qa-ask")).toBeNull();
  });

  it("a failure reads 'Ask failed' with the error text for 10 s; a reset withdraws it", async () => {
    const shell = questionShell();
    await mount();
    act(() => qaStore.ask("any risks?"));
    await settle();
    // A second ask while one runs is ignored.
    act(() => qaStore.ask("other?"));
    await settle();
    expect(shell.pending).toHaveLength(1);
    await shell.fail(0, { code: "provider", message: "No AI provider is configured" });
    expect(text("qa-ask")).toEqual(["Ask failed", "No AI provider is configured"]);
    expect(currentNotices()[0].autoDismissMs).toBe(10_000);
    act(() => qaStore.reset());
    expect(toast("qa-ask")).toBeNull();
  });
});

describe("DiarizationNotices", () => {
  const start = (sessionId: string, title?: string) =>
    act(() => window.dispatchEvent(new CustomEvent("tamsu:diarize-start", { detail: { sessionId, title } })));
  const done = (sessionId: string, ok: boolean) =>
    act(() => window.dispatchEvent(new CustomEvent("tamsu:diarize-done", { detail: { sessionId, ok, speakers: 3 } })));

  it("a blank title reads 'this meeting'; the outcome replaces the running notice and opens the session's summary", async () => {
    fakeShell({});
    await mount();
    start("s1", "   ");
    start("s2", "Weekly sync");
    start("s1", "ignored");
    expect(text("diarizing:s1")).toEqual(['Re-diarizing "this meeting"…', null]);
    expect(text("diarizing:s2")).toEqual(['Re-diarizing "Weekly sync"…', null]);

    vi.useFakeTimers();
    done("s2", true);
    expect(toast("diarizing:s2")).toBeNull();
    expect(text("diarized:s2")).toEqual(['Grouped voices — "Weekly sync"', null]);
    done("s1", false);
    expect(text("diarized:s1")).toEqual(['Voice grouping failed — "this meeting"', null]);
    expect(toast("diarized:s1")!.className).toContain("bgfin-toast--stuck");

    const shown: unknown[] = [];
    const onShow = (e: Event) => shown.push((e as CustomEvent).detail);
    window.addEventListener("tamsu:show-summary", onShow);
    act(() => toast("diarized:s2")!.click());
    window.removeEventListener("tamsu:show-summary", onShow);
    expect(navigate).toHaveBeenCalledWith({ name: "library", sessionId: "s2" });
    expect(shown).toEqual([{ sessionId: "s2" }]);

    act(() => vi.advanceTimersByTime(6000));
    expect(toast("diarized:s1")).toBeNull();
    expect(toast("diarized:s2")).toBeNull();
  });

  it("an outcome keeps its own 6 s when another session finishes later; a second run of a session shows again", async () => {
    fakeShell({});
    vi.useFakeTimers();
    await mount();
    start("a", "A");
    start("b", "B");
    done("a", true);
    act(() => vi.advanceTimersByTime(4000));
    done("b", true);
    act(() => vi.advanceTimersByTime(2000));
    expect(toast("diarized:a")).toBeNull();
    expect(toast("diarized:b")).not.toBeNull();

    // A finish for a session never started shows nothing.
    done("zz", true);
    expect(toast("diarized:zz")).toBeNull();

    act(() => vi.advanceTimersByTime(10_000));
    start("a", "A");
    done("a", false);
    expect(text("diarized:a")).toEqual(['Voice grouping failed — "A"', null]);
  });
});

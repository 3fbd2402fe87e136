import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { refreshProviderStatus } from "../src/stores/providerStatus";
import { qaStore } from "../src/stores/qa";
import { SearchView } from "../src/views/search/SearchView";
import {
  activeFilterCount,
  canPressAsk,
  citationLabel,
  cutExcerpt,
  dateRange,
  highlightPieces,
  isQuestion,
  matchCount,
  queryTerms,
  searchRequest,
  sourceLabel,
  sourceTab,
  termMatcher,
} from "../src/views/search/searchLogic";
import { domHost } from "./domHost";
import { fakeShell, type Call } from "./fakeTransport";
import { typeInto } from "./reactHost";

describe("query terms", () => {
  it.each([
    ["pilot", ["pilot"]],
    ['  "ship date"   budget ', ["ship date", "budget"]],
    ['a"b c"d', ["a", "b c", "d"]],
    ['"  "  ""', []],
    ['"unclosed phrase here', ["unclosed phrase here"]],
    ["tab\tand\nline", ["tab", "and", "line"]],
    ["", []],
  ])("%j splits into %j", (q, terms) => expect(queryTerms(q)).toEqual(terms));
});

describe("highlighting", () => {
  const marked = (text: string, query: string) =>
    highlightPieces(text, termMatcher(queryTerms(query)))
      .map((p) => (p.mark ? `[${p.text}]` : p.text))
      .join("");

  it.each([
    ["The Pilot ships; PILOT review", "pilot", "The [Pilot] ships; [PILOT] review"],
    ["we set the ship date and a budget", '"ship date" budget', "we set the [ship date] and a [budget]"],
    ["call f(x) and (y)", "(", "call f[(]x) and [(]y)"],
    ["a*b **", "*", "a[*]b [*][*]"],
    ["a.b axb", ".", "a[.]b axb"],
    ["<b>bold</b>", "b", "<[b]>[b]old</[b]>"],
    ["pilots and pi", "pi pilot", "[pilot]s and [pi]"],
    ["nothing here", "", "nothing here"],
    ["", "x", ""],
  ])("%j with %j", (text, q, want) => expect(marked(text, q)).toBe(want));

  it("joins back to the text unchanged", () => {
    const text = "Straße İstanbul ÇA ça";
    expect(highlightPieces(text, termMatcher(["ça", "straße"])).map((p) => p.text).join("")).toBe(text);
  });
});

describe("question mode", () => {
  it.each([
    ["pilot", false, false],
    ["pilot?", true, true],
    ["  pilot?  ", true, true],
    ["abcd?", true, true],
    ["abc?", true, false],
    ["ab?", true, false],
    ["?", true, false],
    ["what? no", false, false],
  ])("%j: question %s, Ask enabled %s", (q, question, enabled) => {
    expect(isQuestion(q)).toBe(question);
    expect(question && canPressAsk(q, false)).toBe(enabled);
    expect(canPressAsk(q, true)).toBe(false);
  });
});

describe("date range in local days", () => {
  beforeAll(() => {
    vi.stubEnv("TZ", "America/New_York");
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });

  it.each([
    ["2026-12-18", "2026-12-18", Date.UTC(2026, 11, 18, 5) / 1000, 86_399],
    // Clocks go forward: the day has 23 hours.
    ["2026-03-08", "2026-03-08", Date.UTC(2026, 2, 8, 5) / 1000, 82_799],
    // Clocks go back: 25 hours.
    ["2026-11-01", "2026-11-01", Date.UTC(2026, 10, 1, 4) / 1000, 89_999],
    ["2026-12-01", "2026-12-31", Date.UTC(2026, 11, 1, 5) / 1000, 31 * 86_400 - 1],
  ])("%s to %s", (from, to, start, span) => {
    const r = dateRange(from, to);
    expect(r.date_from).toBe(start);
    expect(r.date_to! - r.date_from!).toBe(span);
  });

  it("leaves out what is not set", () => {
    expect(dateRange("", "")).toEqual({});
    expect(Object.keys(dateRange("", "2026-12-18"))).toEqual(["date_to"]);
    expect(searchRequest("   ", [], [], "", "")).toEqual({});
    expect(searchRequest(" pilot ", ["t1"], ["c1"], "", "")).toEqual({ query: "pilot", tag_ids: ["t1"], contact_ids: ["c1"] });
  });
});

describe("labels", () => {
  it.each([
    ["title", "title", undefined],
    ["transcript", "transcript", "transcript"],
    ["summary", "summary", "summary"],
    ["notes", "notes", "notes"],
    ["action", "action item", "summary"],
    ["attendee", "attendee", "participants"],
    ["tag", "tag", "participants"],
    ["metadata", "—", undefined],
    ["chapter", "chapter", "transcript"],
    ["speaker", "speaker", undefined],
    ["constructor", "constructor", undefined],
  ])("%s reads %j and opens %s", (source, label, tab) => {
    expect(sourceLabel(source)).toBe(label);
    expect(sourceTab(source)).toBe(tab);
  });

  it.each([
    [1, "1 match"],
    [0, "0 matches"],
    [3, "3 matches"],
  ])("%d hits: %s", (n, s) => expect(matchCount(n)).toBe(s));

  it("counts tags and dates, not people", () => {
    expect(activeFilterCount(0, "", "")).toBe(0);
    expect(activeFilterCount(1, "2026-12-01", "")).toBe(2);
    expect(activeFilterCount(2, "2026-12-01", "2026-12-02")).toBe(4);
  });

  it("citations show the moment and cut long excerpts", () => {
    const c = { session_id: "s1", session_title: "", created_at_unix_seconds: null, start_ms: 95_000 };
    expect(citationLabel(c)).toBe("s1 · 00:01:35 ▸");
    expect(citationLabel({ ...c, session_title: "Pilot review", start_ms: null })).toBe("Pilot review");
    expect(cutExcerpt("x".repeat(220))).toBe("x".repeat(220));
    expect(cutExcerpt("x".repeat(221))).toBe("x".repeat(220) + "…");
  });
});

/** A back end whose questions wait until the test answers them. */
function questionBackend(extra: Record<string, (args: any) => unknown> = {}) {
  const pending: { args: any; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const calls = fakeShell({
    summary_provider_status: () => ({ state: "Configured" }),
    list_contacts: () => [],
    list_tags: () => [],
    search_sessions: () => [],
    qa_ask_stream: (args) => new Promise((resolve, reject) => pending.push({ args, resolve, reject })),
    ...extra,
  });
  const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
  return {
    calls,
    pending,
    piece: (i: number, index: number, text: string) => act(() => deliverEvent(`channel:${pending[i].args.onToken}`, { index, message: text })),
    answer: async (i: number, answer: string, pieces = 0) => {
      deliverEvent(`channel:${pending[i].args.onToken}`, { end: pieces });
      pending[i].resolve({ answer, indexed_sessions: 1, total_chunks: 2, citations: [] });
      await settle();
      await settle();
    },
    settle,
  };
}

describe("QaStore counter", () => {
  beforeEach(() => qaStore.reset());

  it("a cancelled question's late pieces and answer are dropped; the next question's stand", async () => {
    const b = questionBackend();
    act(() => qaStore.ask("first?"));
    await b.settle();
    b.piece(0, 0, "old ");
    act(() => qaStore.cancel());
    b.piece(0, 1, "late");
    expect(qaStore.current()).toMatchObject({ status: "cancelled", query: "first?", partial: "" });
    act(() => qaStore.ask("second?"));
    await b.settle();
    await b.answer(0, "first answer", 2);
    expect(qaStore.current()).toMatchObject({ status: "asking", query: "second?" });
    await b.answer(1, "second answer");
    expect(qaStore.current()).toMatchObject({ status: "done", query: "second?", answer: { answer: "second answer" } });
  });

  it("a question that indexes first shows how far it has walked; another channel's progress is not its own", async () => {
    const b = questionBackend();
    act(() => qaStore.ask("q?"));
    await b.settle();
    const channel = b.pending[0].args.onToken;
    act(() => deliverEvent("qa:indexing", { channel: channel + 1, done: 9, total: 50 }));
    expect(qaStore.current().indexing).toBeNull();
    act(() => deliverEvent("qa:indexing", { channel, done: 12, total: 50 }));
    expect(qaStore.current().indexing).toEqual({ done: 12, total: 50 });
    await b.answer(0, "done");
    expect(qaStore.current()).toMatchObject({ status: "done", indexing: null });
  });

  it("a reset drops the pending answer and its failure", async () => {
    const b = questionBackend();
    act(() => qaStore.ask("q?"));
    await b.settle();
    act(() => qaStore.reset());
    b.pending[0].reject({ message: "boom" });
    await b.settle();
    expect(qaStore.current()).toEqual({ status: "idle", query: null, answer: null, error: null, partial: "", indexing: null });
  });
});

describe("SearchView", () => {
  const d = domHost();
  const open = vi.fn();
  const providers = vi.fn();
  beforeEach(() => {
    qaStore.reset();
    open.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  const names = (calls: Call[], name: string) => calls.filter((c) => c.name === name);
  const input = () => d.$<HTMLInputElement>(".search-view__input")!;

  it("a word then a question mark within the pause runs no search and offers Ask", async () => {
    const b = questionBackend();
    vi.useFakeTimers();
    d.render(<SearchView onOpenSession={open} onOpenProviders={providers} />);
    await act(() => vi.advanceTimersByTimeAsync(250));
    const before = names(b.calls, "search_sessions").length;
    typeInto(input(), "pilot");
    await act(() => vi.advanceTimersByTimeAsync(150));
    typeInto(input(), "pilot?");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(names(b.calls, "search_sessions").length).toBe(before);
    expect(d.button("Ask").disabled).toBe(false);
    typeInto(input(), "abc?");
    expect(d.button("Ask").disabled).toBe(true);
  });

  it("without a provider Ask opens the dialog and sends nothing", async () => {
    const b = questionBackend({ summary_provider_status: () => ({ state: "Missing" }) });
    await refreshProviderStatus();
    d.render(<SearchView initialQuery="what did we decide?" onOpenSession={open} onOpenProviders={providers} />);
    await b.settle();
    expect(d.$(".ai-required .modal__title")!.textContent).toBe("Q&A needs an AI provider");
    act(() => d.$<HTMLElement>("[data-testid=ai-required-scrim]")!.click());
    expect(d.$(".ai-required")).toBeNull();
    act(() => d.button("Ask").click());
    await b.settle();
    act(() => d.button("Open Providers").click());
    expect(providers).toHaveBeenCalledTimes(1);
    expect(d.$(".ai-required")).toBeNull();
    expect(names(b.calls, "qa_ask_stream")).toEqual([]);
  });

  it("Enter asks a short question; the answer is drawn as Markdown with HTML kept as text, with no Sources when uncited", async () => {
    const b = questionBackend();
    await refreshProviderStatus();
    d.render(<SearchView onOpenSession={open} onOpenProviders={providers} />);
    typeInto(input(), "ab?");
    act(() => input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await b.settle();
    expect(b.pending[0].args.req).toEqual({ query: "ab?" });
    b.piece(0, 0, "<b>one</b>\n");
    expect(d.$("[data-state=streaming] h3")!.textContent).toBe("Answer · streaming…");
    await b.answer(0, "<b>one</b>\n\n## two\n- **three** [1]", 1);
    expect(d.$("[data-state=done] h3")!.textContent).toBe("Answer · searched 1 meeting, 2 passages");
    expect([...d.host().querySelectorAll(".search-answer__text :is(p, h2, li)")].map((e) => e.textContent)).toEqual(["<b>one</b>", "two", "three [1]"]);
    expect(d.$(".search-answer b")).toBeNull();
    expect(d.$(".search-answer__text strong")!.textContent).toBe("three");
    // A mark with no source behind it stays text.
    expect(d.$(".search-answer__cite")).toBeNull();
    expect(d.host().textContent).not.toContain("Sources");
    // Leaving question mode drops the finished answer.
    typeInto(input(), "ab");
    expect(qaStore.current().status).toBe("idle");
  });

  it("hits are highlighted text; match lines open their tab with the query; a failure empties the hits", async () => {
    let fail = false;
    const hit = {
      session_id: "s1",
      title: "Pilot <i>review</i>",
      created_at_unix_seconds: 1_700_000_000,
      match_source: "transcript",
      matches: [
        { source: "transcript", snippet: "the pilot ships" },
        { source: "title", snippet: "Pilot" },
      ],
    };
    const b = questionBackend({
      search_sessions: () => {
        if (fail) throw { message: "index unreadable" };
        return [hit, { session_id: "s2", title: "", created_at_unix_seconds: 1_700_000_000, match_source: "metadata", matches: [] }];
      },
    });
    vi.useFakeTimers();
    d.render(<SearchView initialQuery=" pilot " onOpenSession={open} onOpenProviders={providers} />);
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(names(b.calls, "search_sessions").at(-1)!.args.req).toEqual({ query: "pilot" });
    expect(d.$(".search-view__count")!.textContent).toBe("2 matches");
    const row = d.$('.search-hit[data-session="s1"]')!;
    expect([...row.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["Pilot", "pilot", "Pilot"]);
    expect(row.querySelector("i")).toBeNull();
    expect(d.$('.search-hit[data-session="s2"] .search-hit__meta')!.textContent).toBe("matched on metadata (date / tag filter)");
    const [transcript, title] = [...row.querySelectorAll<HTMLElement>(".search-hit__match")];
    expect(transcript.title).toBe("Open transcript");
    expect(transcript.textContent).toBe("TRANSCRIPT the pilot ships");
    act(() => transcript.click());
    expect(open).toHaveBeenLastCalledWith("s1", { tab: "transcript", query: "pilot" });
    act(() => title.click());
    expect(open).toHaveBeenLastCalledWith("s1");

    fail = true;
    typeInto(input(), "pilots");
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(d.$(".search-hit")).toBeNull();
    expect(d.$(".search-view__error")!.textContent).toBe("index unreadable");
    expect(d.host().textContent).not.toContain("No matches.");
  });
});

import { act } from "react";
import type { SessionListEntry } from "../src/api/answers";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { refreshTags } from "../src/stores/tags";
import { LibraryView, type LibraryViewProps } from "../src/views/library/LibraryView";
import {
  clampListWidth,
  effectiveSelection,
  sortSessions,
  storedListWidth,
  usedTags,
  visibleSessions,
  type SessionEntry,
} from "../src/views/library/libraryLogic";
import { domHost } from "./domHost";
import { fakeShell } from "./fakeTransport";
import { sizedBoxes } from "./sizedBoxes";

const entry = (id: string, at: number, extra: Partial<SessionListEntry> = {}): SessionListEntry => ({
  session_id: id,
  created_at_unix_seconds: at,
  title: id,
  tag_ids: [],
  interrupted: false,
  finalized_at_unix_seconds: at + 10,
  duration_seconds: 45,
  has_transcript: false,
  has_dedup: false,
  has_summary: false,
  ...extra,
});
const tag = (id: string, name = id) => ({ id, name, color_hex: "#abc", created_at_unix_seconds: 0, use_count: 1 });

describe("library rules", () => {
  const list = sortSessions([entry("a", 1, { tag_ids: ["x"] }), entry("b", 3, { tag_ids: ["x", "y"] }), entry("c", 2, { tag_ids: ["y"] }), entry("d", 3)]);

  it("newest first, equal times in the answer's order", () => expect(list.map((s) => s.session_id)).toEqual(["b", "d", "c", "a"]));

  it.each([
    [[], ["b", "d", "c", "a"]],
    [["x"], ["b", "a"]],
    [["x", "y"], ["b"]],
    [["zz"], []],
  ])("filter %j shows %j", (f, ids) => expect(visibleSessions(list, f).map((s) => s.session_id)).toEqual(ids));

  it.each([
    ["c", undefined, "c"],
    [undefined, undefined, "b"],
    [undefined, "b", "d"],
    ["gone", "b", "d"],
  ])("selected %j recording %j → %j", (sel, rec, want) => expect(effectiveSelection(list, sel, rec)).toBe(want));

  it("nothing to select when only the recording is listed", () => expect(effectiveSelection([entry("r", 1)], undefined, "r")).toBeNull());

  it("filter chips: tags in the store's order that a listed session carries; unknown ids none", () => {
    expect(usedTags([tag("y"), tag("q"), tag("x")], list).map((t) => t.id)).toEqual(["y", "x"]);
    expect(usedTags([tag("q")], sortSessions([entry("a", 1, { tag_ids: ["unknown"] })]))).toEqual([]);
  });

  it.each([
    ["150", 300],
    ["900", 300],
    ["wide", 300],
    [null, 300],
    ["180", 180],
    ["700", 700],
    ["420.5", 420.5],
  ])("stored width %j → %i", (raw, w) => expect(storedListWidth(raw)).toBe(w));

  it("dragging stops at 180 and 700", () => {
    expect(clampListWidth(20)).toBe(180);
    expect(clampListWidth(2000)).toBe(700);
  });
});

sizedBoxes();

describe("LibraryView", () => {
  const { host, render, settle, button } = domHost();
  let sessions: SessionEntry[];
  let fail: unknown;
  const props = (over: Partial<LibraryViewProps> = {}): LibraryViewProps => ({
    onSelect: vi.fn(),
    onOpenSearch: vi.fn(),
    onStartSummarize: vi.fn(),
    ...over,
  });
  const rows = () => [...host().querySelectorAll(".session-row")].map((r) => r.getAttribute("data-session"));

  beforeEach(async () => {
    fail = null;
    sessions = [
      entry("old", 100, { tag_ids: ["t1"] }),
      entry("tamsu-import-1", 200, { tag_ids: ["t1", "t2"], title: null }),
      entry("busy", 300, { finalized_at_unix_seconds: null, interrupted: true }),
    ];
    fakeShell({
      list_sessions: () => {
        if (fail) throw fail;
        return sessions;
      },
      list_tags: () => [tag("t1", "Client"), tag("t2", "Project"), tag("t3", "Unused")],
      read_session: () => new Promise(() => undefined),
      session_meta_get: () => new Promise(() => undefined),
      summary_load: () => null,
      summary_provider_status: () => ({ state: "Configured" }),
      list_prompts: () => [],
      live_chat_load: () => null,
      session_has_playback_audio: () => false,
    });
    await refreshTags();
  });

  it("lists newest first with durations, badges and the filter", async () => {
    render(<LibraryView {...props()} />);
    await settle();
    expect(rows()).toEqual(["busy", "tamsu-import-1", "old"]);
    const durs = [...host().querySelectorAll(".session-row__dur")].map((e) => e.textContent);
    expect(durs).toEqual(["…", "0:45", "0:45"]);
    expect(host().querySelector('[data-session="tamsu-import-1"]')!.textContent).toContain("Untitled");
    expect(host().querySelector('[data-session="tamsu-import-1"]')!.textContent).toContain("IMPORTED");
    expect(host().querySelector('[data-session="busy"] [title^="Interrupted recording"]')!.textContent).toBe("interrupted");
    // Chips only for used tags; two selected show sessions carrying both.
    const chips = [...host().querySelectorAll(".library-view__filter .tag-chip")].map((c) => c.textContent);
    expect(chips).toEqual(["Client", "Project"]);
    act(() => button("Client").click());
    act(() => button("Project").click());
    expect(rows()).toEqual(["tamsu-import-1"]);
    act(() => button("clear").click());
    expect(rows()).toEqual(["busy", "tamsu-import-1", "old"]);
  });

  it("opens the newest finished session, not the recording; an asked meeting that is gone says so", async () => {
    render(<LibraryView {...props({ recordingId: "busy", selectedId: "nope" })} />);
    await settle();
    expect(host().querySelector(".session-row--active")!.getAttribute("data-session")).toBe("tamsu-import-1");
    expect(host().textContent).toContain("This meeting no longer exists.");
  });

  it("a hidden (filtered) selection is not called gone", async () => {
    render(<LibraryView {...props({ selectedId: "busy" })} />);
    await settle();
    act(() => button("Client").click());
    expect(host().textContent).not.toContain("no longer exists");
  });

  it("a failed first load shows the error; a failed refresh is silent and keeps the rows", async () => {
    fail = { message: "disk gone" };
    render(<LibraryView {...props()} />);
    await settle();
    expect(host().textContent).toContain("Failed to load sessions: disk gone");
    fail = null;
    await act(async () => deliverEvent("library:changed", { kind: "updated", session_id: "" }));
    await settle();
    expect(host().textContent).not.toContain("Failed to load sessions");
    fail = { message: "again" };
    await act(async () => deliverEvent("library:changed", { kind: "updated", session_id: "" }));
    await settle();
    expect(host().textContent).not.toContain("again");
    expect(rows()).toHaveLength(3);
  });
});

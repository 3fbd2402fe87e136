import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { pendingConfirm, settleConfirm } from "../src/stores/confirm";
import { currentNotices } from "../src/stores/notices";
import { refreshTags } from "../src/stores/tags";
import { SessionActionsMenu } from "../src/views/session/SessionActionsMenu";
import { SessionView, type SessionViewProps } from "../src/views/session/SessionView";
import { domHost } from "./domHost";
import { fakeShell, type Call } from "./fakeTransport";
import { typeInto } from "./reactHost";
import { sizedBoxes } from "./sizedBoxes";

sizedBoxes();
const { host, render, settle, button, $ } = domHost();

const CREATED = 1_765_000_000 + 37; // seconds on purpose: the editor works in minutes
const TRANSCRIPT = "# Weekly\n_Transcribed locally_\n## Chunk 1\n[00:00:05] **Ana**: hello there\n[00:00:09] **Ana**: more\n[00:01:00] **Me**: ok then\n";

interface World {
  summary: unknown;
  summaryFails: boolean;
  readFails: boolean;
  speakers: unknown[];
  provider: string;
  notes: string;
  title: string | null;
  transcript: string;
}
let w: World;
let calls: Call[];
const count = (name: string) => calls.filter((c) => c.name === name).length;
const sent = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);

beforeEach(async () => {
  w = {
    summary: { markdown: "**TL;DR** short\n\n## Decisions\n- ship it", structured: { tldr: "short" }, user_edited: false },
    summaryFails: false,
    readFails: false,
    speakers: [{ cluster_id: 0, display_name: "Ana", is_user_labeled: true, match_confidence: null, side: "room" }],
    provider: "Configured",
    notes: "* a\n* b\n\n<b>x</b>\n| a | b |\n| --- | --- |\n| 1 | 2 |",
    title: "Weekly",
    transcript: TRANSCRIPT,
  };
  calls = fakeShell(answers());
  await refreshTags();
});

function answers(): Record<string, (args: any) => unknown> {
  return {
    read_session: () => {
      if (w.readFails) throw { kind: "Io", message: "manifest unreadable" };
      return { session_id: "s", has_transcript: true, has_dedup: false, has_summary: true, manifest_json: { created_at_unix_seconds: CREATED, chunks: [{ duration_seconds: 1800 }, { duration_seconds: 2100 }] }, transcript_md: w.transcript };
    },
    session_meta_get: () => ({ title: w.title, tag_ids: ["t1"], attendees: [{ display_name: "Bo", role: "other" }, { display_name: "Me", role: "self" }], sent_integration_ids: [] }),
    summary_load: () => {
      if (w.summaryFails) throw { kind: "Config", message: "config: parse summary.json: expected value" };
      return w.summary;
    },
    load_session_chapters: () => null,
    list_session_speakers: () => w.speakers,
    summary_provider_status: () => ({ state: w.provider }),
    list_prompts: () => [{ id: "p1", name: "Default", output: "sectioned", directive_md: "", builtin: true }],
    live_chat_load: () => null,
    session_has_playback_audio: () => false,
    session_meta_update: () => null,
    session_notes_load: () => w.notes,
    session_notes_save: () => null,
    list_tags: () => [{ id: "t1", name: "Client", color_hex: "#abc", created_at_unix_seconds: 0, use_count: 1 }],
    list_integrations: () => [],
    repair_session: () => 0,
    split_session_at: () => ({ new_session_id: "s2", chunks_moved: 2, chunks_kept: 1 }),
    truncate_session_after: () => ({ duration_seconds: 65, chunks_removed: 1, chunks_kept: 1 }),
  };
}

const props = (over: Partial<SessionViewProps> = {}): SessionViewProps => ({
  sessionId: "s1",
  onMetaChanged: vi.fn(),
  onStartSummarize: vi.fn(),
  onDeleted: vi.fn(),
  ...over,
});
const tabOn = () => $(".detail-tabs__tab--on")!.textContent;
const open = async (over: Partial<SessionViewProps> = {}) => {
  render(<SessionView {...props(over)} />);
  await settle();
  await settle();
};

describe("SessionView", () => {
  it("shows the header, the TL;DR call-out and the summary without its TL;DR line", async () => {
    await open();
    expect($(".summary-pane__title")!.textContent).toBe("Weekly");
    expect($(".session-meta")!.textContent).toBe("1:05:00");
    expect($(".tldr-callout")!.textContent).toBe("TL;DR. short");
    expect($(".markdown-view")!.textContent).not.toContain("TL;DR");
    expect(host().textContent).toContain("w/ Bo");
    expect(tabOn()).toBe("Summary");
  });

  it.each([
    ["an unlabelled speaker", { speakers: [{ display_name: "Person A", is_user_labeled: false }] }, "Participants"],
    ["no summary", { summary: null }, "Transcript"],
    ["no provider", { provider: "Missing" }, "Transcript"],
  ])("opens on the tab its data says: %s", async (_n, over, want) => {
    Object.assign(w, over);
    await open();
    expect(tabOn()).toBe(want);
  });

  it("a focus request's tab wins", async () => {
    Object.assign(w, { speakers: [{ display_name: "Person A", is_user_labeled: false }] });
    await open({ focus: { tab: "notes" } });
    expect(tabOn()).toBe("Notes");
  });

  it("a search hit in the summary marks the first block holding a query word", async () => {
    await open({ focus: { tab: "summary", query: "'SHIP'" } });
    expect($(".md-found")!.textContent).toBe("ship it");
  });

  it("the player plays WAV bytes as WAV; a done progress event replaces the source and revokes the old one", async () => {
    const made: Blob[] = [];
    const revoked: string[] = [];
    // jsdom has no object URLs; the page's own calls are recorded instead.
    Object.assign(URL, { createObjectURL: (b: Blob) => `blob:${made.push(b)}`, revokeObjectURL: (u: string) => revoked.push(u) });
    fakeShell({
      ...answers(),
      session_has_playback_audio: () => true,
      session_playback_audio_bytes: () => new Uint8Array([82, 73, 70, 70, 1, 2]),
    });
    await open();
    expect($<HTMLAudioElement>("audio")!.getAttribute("src")).toBe("blob:1");
    expect(made[0].type).toBe("audio/wav");
    await act(async () => deliverEvent("tamsu://session/s1/progress", { stage: "transcribing" }));
    await settle();
    expect(made).toHaveLength(1);
    await act(async () => deliverEvent("tamsu://session/s1/progress", { stage: "done" }));
    await settle();
    await settle();
    expect($<HTMLAudioElement>("audio")!.getAttribute("src")).toBe("blob:2");
    expect(revoked).toEqual(["blob:1"]);
  });

  it("the player has controls of its own, driven by the element's events: length, play and pause, position, seek", async () => {
    Object.assign(URL, { createObjectURL: () => "blob:1", revokeObjectURL: () => undefined });
    fakeShell({ ...answers(), session_has_playback_audio: () => true, session_playback_audio_bytes: () => new Uint8Array([79, 103, 103, 83]) });
    await open();
    const a = $<HTMLAudioElement>("audio")!;
    expect(a.hasAttribute("controls")).toBe(false);
    // jsdom plays nothing: the element's state is set by hand and its events sent as an engine would.
    const media = { duration: NaN, currentTime: 0, paused: true };
    for (const k of Object.keys(media) as (keyof typeof media)[])
      Object.defineProperty(a, k, { configurable: true, get: () => media[k], set: (v) => ((media as Record<string, unknown>)[k] = v) });
    const play = vi.fn(async () => {
      media.paused = false;
      a.dispatchEvent(new Event("play"));
    });
    Object.assign(a, { play, pause: () => ((media.paused = true), a.dispatchEvent(new Event("pause"))) });
    const fire = (type: string) => act(() => void a.dispatchEvent(new Event(type)));
    const shown = () => [$('[aria-label="Position"]')!.textContent, $('[aria-label="Duration"]')!.textContent];
    const slider = $<HTMLInputElement>('input[aria-label="Seek"]')!;
    expect(shown()).toEqual(["0:00", "–:––"]);
    expect(slider.disabled).toBe(true);

    media.duration = 65.4;
    fire("durationchange");
    expect(shown()).toEqual(["0:00", "1:05"]);
    expect(slider.disabled).toBe(false);
    await act(async () => $<HTMLButtonElement>('button[aria-label="Play"]')!.click());
    expect(play).toHaveBeenCalled();
    media.currentTime = 3.7;
    fire("timeupdate");
    expect(shown()).toEqual(["0:03", "1:05"]);
    act(() => $<HTMLButtonElement>('button[aria-label="Pause"]')!.click());
    expect($('button[aria-label="Play"]')).not.toBeNull();
    typeInto(slider, "42");
    expect(media.currentTime).toBe(42);
    expect(shown()).toEqual(["0:42", "1:05"]);
  });

  it("a play the engine refuses from the Play button says why beside the player", async () => {
    Object.assign(URL, { createObjectURL: () => "blob:1", revokeObjectURL: () => undefined });
    fakeShell({ ...answers(), session_has_playback_audio: () => true, session_playback_audio_bytes: () => new Uint8Array([79, 103, 103, 83]) });
    await open();
    Object.assign($<HTMLAudioElement>("audio")!, { play: () => Promise.reject(new Error("The operation is not supported.")) });
    await act(async () => $<HTMLButtonElement>('button[aria-label="Play"]')!.click());
    expect($(".playback__err")!.textContent).toBe("can't play — The operation is not supported.");
  });

  it.each([
    ["the prompts", { list_prompts: () => Promise.reject({ kind: "Io", message: "io: prompts.json unreadable" }) }, "Couldn't load the summary prompts", "prompts.json unreadable"],
    ["the chat", { live_chat_load: () => Promise.reject({ kind: "Io", message: "chat.json unreadable" }) }, "Couldn't load this meeting's chat", "chat.json unreadable"],
    [
      "the audio",
      { session_has_playback_audio: () => true, session_playback_audio_bytes: () => Promise.reject({ kind: "Io", message: "meeting.opus not found" }) },
      "Couldn't load this meeting's audio",
      "meeting.opus not found",
    ],
  ])("a failure to load %s shows a notice with the cause", async (_n, over, title, body) => {
    fakeShell({ ...answers(), ...over });
    await open();
    await settle();
    expect(currentNotices().find((n) => n.title === title)).toMatchObject({ severity: "error", body });
  });

  it("notes that cannot be read say why and offer no editor, so a save cannot write over them", async () => {
    calls = fakeShell({ ...answers(), session_notes_load: () => Promise.reject({ kind: "Io", message: "io: notes.md: permission denied" }) });
    await open();
    act(() => button("Notes").click());
    await settle();
    await settle();
    expect(host().textContent).toContain("Couldn't load the notes: notes.md: permission denied");
    expect($(".md-editor")).toBeNull();
    expect(button("Save notes")).toBeUndefined();
    expect(currentNotices().find((n) => n.title === "Couldn't load this meeting's notes")?.body).toBe("notes.md: permission denied");
  });

  it("a hand-edited summary asks before it is regenerated", async () => {
    w.summary = { markdown: "mine", structured: { tldr: "" }, user_edited: true };
    await open();
    expect($(".tldr-callout")).toBeNull();
    act(() => button("Action").click());
    act(() => button("Regen. Summary").click());
    act(() => button("Default").click());
    await settle();
    expect(pendingConfirm()).toMatchObject({ title: "Regenerate summary?", body: "This will overwrite your hand-edited summary.", confirmLabel: "Regenerate", danger: true });
    await act(async () => settleConfirm(false));
    expect(count("summary_regenerate")).toBe(0);
  });

  it("without a provider or summary the pasted text is saved as the summary", async () => {
    Object.assign(w, { summary: null, provider: "Missing" });
    await open({ focus: { tab: "summary" } });
    expect(host().textContent).toContain("No summary provider configured.");
    expect(button("Save summary").disabled).toBe(true);
    const area = host().querySelector("textarea")!;
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    act(() => {
      set.call(area, "**TL;DR** pasted\nbody");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button("Save summary").click());
    expect(sent("summary_save_edit")).toEqual([{ sessionId: "s1", markdown: "**TL;DR** pasted\nbody" }]);
  });

  it("Copy all without a provider puts the prompt header before the transcript", async () => {
    w.provider = "None";
    await open({ focus: { tab: "transcript" } });
    await act(async () => button("Copy all").click());
    const text = calls.find((c) => c.name === "plugin:clipboard-manager|write_text")!.args.text as string;
    expect(text.startsWith("You are an analyst summarizing a meeting transcript.")).toBe(true);
    expect(text.endsWith(`## Transcript\n\n${TRANSCRIPT}`)).toBe(true);
  });

  it("Delete chat shows only while a thread exists; Delete recording needs the typed word", async () => {
    await open();
    act(() => button("Action").click());
    expect(button("Delete chat")).toBeUndefined();
    act(() => button("Delete recording").click());
    const confirm = [...host().querySelectorAll<HTMLButtonElement>(".modal button")].find((b) => b.textContent === "Delete")!;
    expect(confirm.disabled).toBe(true);
    typeInto(host().querySelector<HTMLInputElement>(".modal input")!, "delete");
    expect(confirm.disabled).toBe(true);
    typeInto(host().querySelector<HTMLInputElement>(".modal input")!, "DELETE");
    expect(confirm.disabled).toBe(false);
  });

  it("a torn summary shows its own line; the other tabs and the actions work", async () => {
    w.summaryFails = true;
    await open();
    expect(tabOn()).toBe("Transcript");
    expect(host().querySelectorAll(".turn").length).toBeGreaterThan(0);
    act(() => button("Summary").click());
    expect(host().textContent).toContain("Couldn't read this meeting's summary: config: parse summary.json: expected value");
    expect(host().textContent).not.toContain("Failed to load");
    expect(button("Action").disabled).toBe(false);
  });

  it("a failed read shows only the failure", async () => {
    w.readFails = true;
    await open();
    expect(host().textContent).toBe("Failed to load: manifest unreadable");
  });

  it("reloads for its own or an empty change, not another session's", async () => {
    await open();
    const before = count("read_session");
    await act(async () => deliverEvent("library:changed", { kind: "updated", session_id: "other" }));
    await settle();
    expect(count("read_session")).toBe(before);
    await act(async () => deliverEvent("library:changed", { kind: "updated", session_id: "" }));
    await settle();
    expect(count("read_session")).toBe(before + 1);
  });

  it("renaming to blanks sends an empty title, which clears it (null would keep the old one)", async () => {
    await open();
    act(() => $<HTMLElement>(".summary-pane__title")!.click());
    const input = $<HTMLInputElement>(".session-title-input")!;
    typeInto(input, "   ");
    await act(async () => input.blur());
    await settle();
    expect(sent("session_meta_update")).toEqual([{ req: { session_id: "s1", title: "" } }]);
  });

  it("the date editor saved unchanged sends nothing; a changed time sends the new minute", async () => {
    const onMetaChanged = vi.fn();
    await open({ onMetaChanged });
    act(() => $<HTMLElement>(".session-date")!.click());
    await act(async () => button("Save").click());
    expect(sent("session_meta_update")).toEqual([]);
    act(() => $<HTMLElement>(".session-date")!.click());
    const time = $<HTMLInputElement>('input[type="time"]')!;
    const [h, m] = time.value.split(":").map(Number);
    const later = `${String((h + 1) % 24).padStart(2, "0")}:${String(m).padStart(2, "0")}`;
    typeInto(time, later);
    await act(async () => button("Save").click());
    await settle();
    const s = sent("session_meta_update")[0].req.created_at_unix_seconds as number;
    expect(s % 60).toBe(0);
    expect(onMetaChanged).toHaveBeenCalled();
  });

  it("repair with nothing missing says so", async () => {
    await open();
    act(() => button("Action").click());
    await act(async () => button("Repair missing files").click());
    await settle();
    expect(host().textContent).toContain("Nothing to repair — all files present.");
  });

  it("notes opened and saved unedited are written back byte for byte", async () => {
    await open();
    act(() => button("Notes").click());
    await settle();
    await settle();
    expect($(".md-editor table")).not.toBeNull();
    expect($(".md-editor")!.textContent).toContain("<b>x</b>");
    await act(async () => button("Save notes").click());
    expect(sent("session_notes_save")).toEqual([{ sessionId: "s1", markdown: w.notes }]);
  });

  it("notes over 1 MiB open read-only with the size line and no save", async () => {
    w.notes = "x".repeat(10 * 1024 * 1024);
    await open();
    act(() => button("Notes").click());
    await settle();
    expect(host().textContent).toContain("These notes are too large to edit here (10.0 MB). They are kept as they are.");
    expect(button("Save notes")).toBeUndefined();
  });

  it("transcript: merged turns, side badges, tints; a split asks, then reports", async () => {
    await open({ focus: { tab: "transcript" } });
    const turns = [...host().querySelectorAll(".turn")];
    expect(turns).toHaveLength(2);
    expect(turns[0].textContent).toContain("hello there more");
    expect(turns[0].querySelector(".who-side-badge")!.textContent).toBe("Room");
    expect(turns[0].classList.contains("turn--tinted")).toBe(true);
    expect(turns[1].classList.contains("me")).toBe(true);
    act(() => turns[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })));
    act(() => button("Split into new meeting").click());
    expect(pendingConfirm()!.title).toBe("Split into a new meeting at 00:00:05?");
    await act(async () => settleConfirm(true));
    await settle();
    expect(sent("split_session_at")).toEqual([{ sessionId: "s1", cutMs: 5000 }]);
    const n = currentNotices().find((x) => x.id === "cut-s1")!;
    expect(n.title).toBe("Split into a new meeting");
    expect(n.body).toBe("2 chunk(s) moved to “Split recording”. Both need their summaries regenerated.");
  });

  it("transcript by keyboard: one Tab stop, the arrows move it; a cut from the keyboard opens on Cancel and leaves the focus on the line before", async () => {
    await open({ focus: { tab: "transcript" } });
    const turns = () => [...host().querySelectorAll<HTMLElement>(".transcript-list .turn")];
    const key = (el: Element, k: string, extra: KeyboardEventInit = {}) => act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...extra })));
    expect(turns().map((t) => t.tabIndex)).toEqual([0, -1]);
    act(() => turns()[0].focus());
    key(turns()[0], "ArrowDown");
    await settle();
    expect(document.activeElement).toBe(turns()[1]);
    expect(turns().map((t) => t.tabIndex)).toEqual([-1, 0]);
    key(turns()[1], "F10", { shiftKey: true });
    act(() => button("Delete from here").click());
    expect(pendingConfirm()).toMatchObject({ title: "Delete everything from 00:01:00 on?", focusCancel: true });
    // The cut takes the line and what follows; the reload draws the meeting without it.
    w.transcript = "[00:00:05] **Ana**: hello there\n";
    await act(async () => settleConfirm(true));
    await settle();
    await settle();
    expect(sent("truncate_session_after")).toEqual([{ sessionId: "s1", cutMs: 60000 }]);
    expect(turns()).toHaveLength(1);
    expect(document.activeElement).toBe(turns()[0]);
  });
});

describe("the Action menu's Send To", () => {
  const noop = () => undefined;
  const menu = (
    <SessionActionsMenu
      busy={false}
      hasSummary
      userEdited={false}
      provider={null}
      prompts={[]}
      sentIntegrationIds={[]}
      hasChat={false}
      onEditSummary={noop}
      onRegenSummary={noop}
      onRegenTranscript={noop}
      onPolish={noop}
      onRepair={noop}
      onSendTo={noop}
      onExport={noop}
      onDelete={noop}
      onDeleteChat={noop}
    />
  );
  const sendToEntries = async () => {
    render(menu);
    act(() => button("Action").click());
    await settle();
    act(() => button("Send To").click());
    return [...host().querySelectorAll('[aria-label="Send to"] button')].map((b) => b.textContent);
  };

  it.each([
    ["none defined", () => [], "Define in Settings > Integrations"],
    [
      "a list that cannot be read",
      () => {
        throw { kind: "Io", message: "integrations.json unreadable" };
      },
      "Could not load the integrations: integrations.json unreadable",
    ],
  ])("%s", async (_, listIntegrations, entry) => {
    calls = fakeShell({ ...answers(), list_integrations: listIntegrations });
    expect(await sendToEntries()).toEqual([entry]);
  });
});

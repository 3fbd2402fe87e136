import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { applySegment, liveTranscript, resetLiveTranscript } from "../src/stores/liveTranscript";
import { currentNotices } from "../src/stores/notices";
import { refreshTags } from "../src/stores/tags";
import {
  buildStartRequest,
  clockText,
  defaultTitle,
  elapsedSince,
  levelFromPeak,
  pickMic,
  startBlocker,
} from "../src/views/recording/recordingLogic";
import { RecordingView } from "../src/views/recording/RecordingView";
import { domHost } from "./domHost";
import { typeInto } from "./reactHost";
import type { Call } from "./fakeTransport";
import { failingShell } from "./failingShell";

describe("default title", () => {
  it.each([
    [15, 7, "3:07PM - Ad hoc"],
    [0, 0, "12:00AM - Ad hoc"],
    [12, 30, "12:30PM - Ad hoc"],
    [9, 5, "9:05AM - Ad hoc"],
    [23, 59, "11:59PM - Ad hoc"],
  ])("%i:%i reads %j", (h, m, title) => expect(defaultTitle(new Date(2026, 11, 18, h, m))).toBe(title));
});

describe("start request", () => {
  const base = { micId: 4, onlyMe: true, title: "  Standup  ", tagIds: [] as string[] };
  const link = { provider: "ics", event_id: "e1", recurrence_id: null, planned_start_unix_seconds: 10, planned_end_unix_seconds: 20 };

  it("without a seed or tags: no tag_ids, no attendees, calendar_link null, title trimmed", () => {
    expect(buildStartRequest(base)).toEqual({
      mic_source_id: 4,
      system_source_id: null,
      single_local_speaker: true,
      session_id: null,
      title: "Standup",
      calendar_link: null,
    });
  });

  it("a cleared title is sent as null", () => expect(buildStartRequest({ ...base, title: "   " }).title).toBeNull());

  it.each([
    [["t1"], "t1", ["t1"]],
    [["t1"], "t2", ["t1", "t2"]],
    [[], "t2", ["t2"]],
    [["t1"], null, ["t1"]],
  ])("start tags %j with seed tag %j send %j", (tags, seedTag, sent) => {
    expect(buildStartRequest({ ...base, tagIds: tags, seed: { title: "x", tag_id: seedTag } }).tag_ids).toEqual(sent);
  });

  it("seed attendees: name, else e-mail, trimmed; nameless ones dropped; role other; the link passes", () => {
    const req = buildStartRequest({
      ...base,
      seed: {
        title: "Planning",
        calendar_link: link,
        attendees: [{ display_name: " Ana " }, { email: "bo@example.com" }, { display_name: "", email: "" }, {}, { display_name: null, email: " c@x.org " }],
      },
    });
    expect(req.attendees).toEqual([
      { display_name: "Ana", role: "other" },
      { display_name: "bo@example.com", role: "other" },
      { display_name: "c@x.org", role: "other" },
    ]);
    expect(req.calendar_link).toEqual(link);
    expect("tag_ids" in req).toBe(false);
  });
});

describe("microphone choice", () => {
  const mics = [
    { id: 3, kind: "mic", node_name: "nDesk", description: "Desk" },
    { id: 7, kind: "mic", node_name: "nHeadset", description: "Headset" },
  ];
  it.each([
    [7, 7],
    [99, 3],
    [null, 3],
    [undefined, 3],
  ])("default %j selects %j", (def, id) => expect(pickMic(mics, def)).toBe(id));
  it("no mics select nothing", () => expect(pickMic([], 3)).toBeNull());

  it.each([
    [null, 0, "No microphones detected. Connect a microphone and try again."],
    [null, 2, "No microphone selected. Pick one from the dropdown above."],
    [0, 2, "No microphone selected. Pick one from the dropdown above."],
    [-1, 2, "No microphone selected. Pick one from the dropdown above."],
    [Number.NaN, 2, "No microphone selected. Pick one from the dropdown above."],
    [5, 0, null],
    [5, 2, null],
  ])("selection %j with %i mics blocks with %j", (sel, n, text) => expect(startBlocker(sel, n)).toBe(text));
});

describe("clock and level", () => {
  it.each([
    [1000, 1065_400, 65],
    [1000, 999_000, 0],
    [1000, 1000_999, 0],
  ])("started %i, now %i ms: %i s", (start, now, s) => expect(elapsedSince(start, now)).toBe(s));

  it.each([
    ["recording", 3725, null, "01:02:05"],
    ["stopped", 4000, 3725, "01:02:05"],
    ["stopped", 4000, null, "01:06:40"],
    ["stopping", 59, 10, "00:00:59"],
  ] as const)("stage %s elapsed %i paused at %j shows %s", (stage, el, at, text) => expect(clockText(stage, el, at)).toBe(text));

  it.each([
    [0.25, 0.8],
    [0.390625, 1],
    [4, 1],
    [0, 0],
    [-0.5, 0],
    [null, 0],
    [undefined, 0],
    [Number.NaN, 0],
    ["0.25", 0],
  ])("peak %j gives level %f", (peak, level) => expect(levelFromPeak(peak)).toBeCloseTo(level));
});

// ---- The view against a fake shell ----

const { render, settle, $, button } = domHost();
const NOW = new Date(2026, 11, 18, 15, 7, 30);
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  // No canvas in jsdom: the waveform draws nothing.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  resetLiveTranscript(null);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});
const click = async (text: string) => {
  await act(async () => button(text).click());
  await settle();
};
const names = (calls: Call[]) => calls.map((c) => c.name).filter((n) => !n.startsWith("plugin:") && !n.endsWith("mic_meter"));
const nowSec = Math.floor(NOW.getTime() / 1000);

const MICS = [
  { id: 3, kind: "mic", node_name: "nDesk mic", description: "Desk mic" },
  { id: 9, kind: "system", node_name: "nSpeakers", description: "Speakers" },
  { id: 7, kind: "mic", node_name: "nHeadset", description: "Headset" },
];

function shell(over: Record<string, (a: any) => unknown> = {}) {
  return failingShell({
    machine_settings: () => ({ machine: "m1", settings: { show_live_captions: true, default_mic_source_id: 7 } }),
    list_audio_sources: () => MICS,
    recording_snapshot: () => null,
    start_mic_meter: () => null,
    stop_mic_meter: () => null,
    start_recording: () => ({ state: "recording", session_id: "s-new", started_at_unix_seconds: nowSec, live_mode_label: "Live: Parakeet" }),
    pause_recording: () => null,
    resume_recording: () => null,
    cancel_recording: () => null,
    set_mic_muted: () => null,
    switch_recording_mic: () => null,
    ...over,
  });
}

async function mount(props: Partial<Parameters<typeof RecordingView>[0]> = {}) {
  const onFinish = vi.fn();
  const onDiscarded = vi.fn();
  render(<RecordingView onFinish={onFinish} onDiscarded={onDiscarded} {...props} />);
  await settle();
  return { onFinish, onDiscarded };
}

async function startRecording() {
  await click("Start recording");
  expect($(".notebook")).not.toBeNull();
}

describe("start form", () => {
  it("without microphones: loading until the settings come, then none; start sends nothing", async () => {
    let release!: () => void;
    const settingsReady = new Promise<void>((r) => (release = r));
    const calls = shell({ list_audio_sources: () => [], machine_settings: () => settingsReady.then(() => ({ machine: "m1", settings: {} })) });
    await mount();
    expect($(".rec-start__nomic")!.textContent).toBe("Loading microphones…");
    release();
    await settle();
    expect($(".rec-start__nomic")!.textContent).toBe("No microphones detected.");
    expect($(".rec-start__level")).toBeNull();
    await click("Start recording");
    expect($(".rec-error")!.textContent).toBe("No microphones detected. Connect a microphone and try again.");
    expect(names(calls)).not.toContain("start_recording");
  });

  it("picks the default mic when listed, lists only mics, and shows no override note", async () => {
    shell();
    await mount();
    const select = $<HTMLSelectElement>(".rec-start__mic")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Desk mic", "Headset"]);
    expect(select.value).toBe("7");
    expect($(".rec-start__override")).toBeNull();
    expect($<HTMLInputElement>(".rec-start__title")!.value).toBe("3:07PM - Ad hoc");
  });

  it.each([
    ["a default that is not connected", 42],
    ["no default at all", null],
  ])("with %s the first mic is selected and the override note shows", async (_, def) => {
    shell({ machine_settings: () => ({ machine: "m1", settings: { default_mic_source_id: def } }) });
    await mount();
    expect($<HTMLSelectElement>(".rec-start__mic")!.value).toBe("3");
    expect($(".rec-start__override")!.textContent).toBe("Session override — default not changed");
  });

  it("a seed's title fills the form", async () => {
    shell();
    await mount({ eventSeed: { title: "Board review" } });
    expect($<HTMLInputElement>(".rec-start__title")!.value).toBe("Board review");
  });

  it("a failed start shows the error text and returns to the form", async () => {
    shell({
      start_recording: () => {
        throw { kind: "Audio", code: "TAMSU-E031", message: "busy", friendly: "The microphone is busy." };
      },
    });
    await mount();
    await click("Start recording");
    expect($(".rec-start")).not.toBeNull();
    expect($(".rec-error")!.textContent).toBe("The microphone is busy. (TAMSU-E031)");
    expect(button("Start recording").disabled).toBe(false);
    expect(liveTranscript().sessionId).toBeNull();
  });

  it("a start sends the request and opens the notebook on the new session", async () => {
    const calls = shell();
    await mount();
    await startRecording();
    const req = calls.find((c) => c.name === "start_recording")!.args.req;
    expect(req).toEqual({ mic_source_id: 7, system_source_id: null, single_local_speaker: true, session_id: null, title: "3:07PM - Ad hoc", calendar_link: null });
    expect(liveTranscript().sessionId).toBe("s-new");
    expect(($(".notebook__title") as HTMLInputElement).value).toBe("3:07PM - Ad hoc");
    expect($(".rec-clock")!.textContent).toBe("00:00:00");
    expect($(".notebook__rec")!.textContent).toContain("REC");
    expect($(".live-note")!.getAttribute("role")).toBe("note");
    expect($(".rec-waiting")!.textContent).toBe("waiting for live transcript…");
  });
});

describe("notebook", () => {
  it("pause appends the marker and shows PAUSED; resume returns to recording", async () => {
    const calls = shell();
    await mount();
    await startRecording();
    vi.setSystemTime(new Date(NOW.getTime() + 65_000));
    await click("Pause recording");
    expect(liveTranscript().finals).toEqual([{ marker: "pause", at: "00:01:05" }]);
    expect($(".turn--pause")!.textContent).toBe("[paused at 00:01:05]");
    expect($(".notebook__rec")!.textContent).toBe("PAUSED · 00:01:05");
    expect($(".rec-mic-row")).toBeNull();
    vi.setSystemTime(new Date(NOW.getTime() + 200_000));
    await click("Resume");
    expect($(".notebook__rec")!.textContent).toBe("REC · 00:03:20");
    expect(names(calls)).toEqual(expect.arrayContaining(["pause_recording", "resume_recording"]));
  });

  it("a failed pause shows the error and keeps recording", async () => {
    const fail = (code: string) => () => {
      throw { kind: "Recording", code, message: "m", friendly: "Nope." };
    };
    shell({ pause_recording: fail("TAMSU-E050") });
    await mount();
    await startRecording();
    await click("Pause recording");
    expect($(".notebook__rec")!.textContent).toContain("REC");
    expect(liveTranscript().finals).toEqual([]);
    expect($(".rec-error")!.textContent).toBe("Nope. (TAMSU-E050)");
  });

  it("a failed resume stays paused with the error", async () => {
    shell({
      resume_recording: () => {
        throw { message: "resume failed" };
      },
    });
    await mount();
    await startRecording();
    await click("Pause recording");
    await click("Resume");
    expect($(".notebook__rec")!.textContent).toContain("PAUSED");
    expect($(".rec-error")!.textContent).toBe("resume failed");
  });

  it("finish hands the session and trimmed title to the root and empties the store", async () => {
    const calls = shell();
    const { onFinish } = await mount();
    await startRecording();
    act(() => applySegment({ track: "mic", kind: { type: "final", text: "hello", start_ms: 0, end_ms: 1 } }));
    await click("Pause recording");
    await click("Finish & summarize");
    expect(onFinish).toHaveBeenCalledWith("s-new", "3:07PM - Ad hoc");
    expect(liveTranscript().sessionId).toBeNull();
    expect(names(calls)).not.toContain("stop_recording");
  });

  it("finish of an untitled meeting passes the session id as the title", async () => {
    shell();
    const { onFinish } = await mount();
    act(() => {
      const input = $<HTMLInputElement>(".rec-start__title")!;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "  ");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await startRecording();
    expect(($(".notebook__title") as HTMLInputElement).value).toBe("");
    expect(($(".notebook__title") as HTMLInputElement).placeholder).toBe("Untitled meeting");
    await click("Pause recording");
    await click("Finish & summarize");
    expect(onFinish).toHaveBeenCalledWith("s-new", "s-new");
  });

  it("a title typed while recording survives a pause and a resume and is the one finished", async () => {
    shell({ session_meta_update: () => null });
    const { onFinish } = await mount();
    await startRecording();
    typeInto($<HTMLInputElement>(".notebook__title")!, "Board sync");
    await click("Pause recording");
    await click("Resume");
    expect($<HTMLInputElement>(".notebook__title")!.value).toBe("Board sync");
    await click("Pause recording");
    await click("Finish & summarize");
    expect(onFinish).toHaveBeenCalledWith("s-new", "Board sync");
  });

  it.each([
    ["title", { session_meta_update: () => Promise.reject({ kind: "Io", message: "io: meta.json: disk full" }) }, async () => {
      const input = $<HTMLInputElement>(".notebook__title")!;
      typeInto(input, "Renamed");
      await act(async () => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    }],
    ["tags", { session_assign_tags: () => Promise.reject({ kind: "Io", message: "io: meta.json: disk full" }) }, async () => {
      await act(async () => $<HTMLButtonElement>(".notebook__tags .tag-chip__x")!.click());
    }],
  ])("a failed save of the %s while recording says why in a notice", async (what, over, edit) => {
    shell({
      ...over,
      list_tags: () => [{ id: "t1", name: "Client", color_hex: "#abc", created_at_unix_seconds: 0, use_count: 1 }],
      recording_snapshot: () => ({ state: "recording", session_id: "s-run", started_at_unix_seconds: nowSec - 5, live_mode_label: "Live" }),
      session_meta_get: () => ({ title: "Weekly sync", tag_ids: ["t1"] }),
      session_notes_load: () => "",
    });
    await refreshTags();
    await mount();
    await settle();
    await edit();
    await settle();
    expect(currentNotices().find((n) => n.title === `Couldn't save the ${what}`)?.body).toBe("meta.json: disk full");
  });

  it("an adopted recording whose notes cannot be read offers no notes field to type over them", async () => {
    shell({
      recording_snapshot: () => ({ state: "recording", session_id: "s-run", started_at_unix_seconds: nowSec - 5, live_mode_label: "Live" }),
      session_meta_get: () => ({ title: "Weekly sync", tag_ids: [] }),
      session_notes_load: () => Promise.reject({ kind: "Io", message: "io: notes.md: permission denied" }),
    });
    await mount();
    await settle();
    const notes = $<HTMLTextAreaElement>(".notebook__notes")!;
    expect(notes.disabled).toBe(true);
    expect(notes.placeholder).toBe("Couldn't read the notes: notes.md: permission denied");
    expect(currentNotices().find((n) => n.title === "Couldn't read this meeting's notes")?.body).toBe("notes.md: permission denied");
  });

  it("discard asks, cancels in the back end and calls the root", async () => {
    const calls = shell();
    const { onDiscarded } = await mount();
    await startRecording();
    await click("Discard");
    expect($(".modal__title")!.textContent).toBe("Discard recording?");
    expect($(".modal__body")!.textContent).toBe("The audio and transcript captured so far will be permanently deleted. This can't be undone.");
    expect(names(calls)).not.toContain("cancel_recording");
    await act(async () => $<HTMLButtonElement>(".btn--danger-confirm")!.click());
    await settle();
    expect(names(calls)).toContain("cancel_recording");
    expect(onDiscarded).toHaveBeenCalled();
  });

  it("a failed discard keeps the dialog open with the message", async () => {
    shell({
      cancel_recording: () => {
        throw { message: "no recording is active" };
      },
    });
    const { onDiscarded } = await mount();
    await startRecording();
    await click("Discard");
    await act(async () => $<HTMLButtonElement>(".btn--danger-confirm")!.click());
    await settle();
    expect($(".modal__error")!.textContent).toBe("no recording is active");
    expect(onDiscarded).not.toHaveBeenCalled();
  });

  it("mute flips at once and back on failure, with the error text", async () => {
    let ok = true;
    shell({
      set_mic_muted: () => {
        if (!ok) throw { kind: "Recording", code: "TAMSU-E060", message: "x", friendly: "Could not mute." };
        return null;
      },
    });
    await mount();
    await startRecording();
    // Icons are drawn, not emoji, which a machine without a colour-emoji font shows as empty boxes.
    const pictographs = /[\u{1F000}-\u{1FAFF}]/u;
    for (const b of document.querySelectorAll(".notebook button")) expect(b.textContent).not.toMatch(pictographs);
    expect(button("Mute mic").querySelector("svg")).not.toBeNull();
    expect(button("Discard").querySelector("svg")).not.toBeNull();
    await click("Mute mic");
    expect(button("Mic muted").className).toContain("btn--working");
    expect(button("Mic muted").title).toBe("Mic muted — recording system audio only. Click to unmute.");
    ok = false;
    await click("Mic muted");
    expect(button("Mic muted")).toBeDefined();
    expect($(".rec-error")!.textContent).toBe("Could not mute. (TAMSU-E060)");
  });

  it("a failed mic switch selects the previous mic again", async () => {
    const calls = shell({
      switch_recording_mic: () => {
        throw { message: "gone", friendly: "" };
      },
    });
    await mount();
    await startRecording();
    const select = $<HTMLSelectElement>(".rec-mic-row select")!;
    act(() => {
      select.value = "3";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(calls.find((c) => c.name === "switch_recording_mic")!.args).toEqual({ sourceId: 3 });
    expect(select.value).toBe("7");
    expect($(".rec-error")!.textContent).toBe("gone");
  });

  it("a mic fail-over moves the select without a command", async () => {
    const calls = shell();
    await mount();
    await startRecording();
    act(() => deliverEvent("audio-warning", { kind: "mic-failed-over", to: "Desk mic", id: 3 }));
    await settle();
    expect($<HTMLSelectElement>(".rec-mic-row select")!.value).toBe("3");
    expect(names(calls)).not.toContain("switch_recording_mic");
  });

  it("the level follows mic-level peaks only while recording", async () => {
    shell();
    await mount();
    await startRecording();
    const fill = () => $<HTMLElement>("[data-testid=mic-level-fill]")!.style.width;
    act(() => deliverEvent("recording:mic-level", { peak: 0.25 }));
    expect(fill()).toBe("80%");
    await click("Pause recording");
    expect(fill()).toBe("0%");
    act(() => deliverEvent("recording:mic-level", { peak: 0.25 }));
    expect(fill()).toBe("0%");
  });

  it("new text scrolls the end into view only while the reader is within 100 px of the bottom", async () => {
    shell();
    await mount();
    await startRecording();
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    const pane = $(".notebook__transcript")!;
    let top = 0;
    Object.defineProperty(pane, "scrollHeight", { configurable: true, get: () => 1000 });
    Object.defineProperty(pane, "clientHeight", { configurable: true, get: () => 200 });
    Object.defineProperty(pane, "scrollTop", { configurable: true, get: () => top });
    const say = (text: string) => act(() => applySegment({ track: "system", kind: { type: "final", text, start_ms: 0, end_ms: 1 } }));
    say("read further up");
    expect(scrolled).not.toHaveBeenCalled();
    top = 700;
    say("at the bottom");
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(scrolled).toHaveBeenCalledWith({ behavior: "smooth", block: "end" });
    top = 699;
    act(() => applySegment({ track: "mic", kind: { type: "interim", text: "pending", start_ms: 0, end_ms: 1 } }));
    expect(scrolled).toHaveBeenCalledTimes(1);
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  it("live mode off shows the unavailable card with the waveform", async () => {
    shell({ start_recording: () => ({ state: "recording", session_id: "s-off", started_at_unix_seconds: nowSec, live_mode_label: "off" }) });
    await mount();
    await startRecording();
    expect($(".live-off-card__title")!.textContent).toBe("Live transcription is unavailable");
    expect($("canvas[aria-label='Microphone activity']")).not.toBeNull();
    expect($(".notebook__transcript")).toBeNull();
  });

  it("hidden captions show their card instead of the transcript", async () => {
    shell({ machine_settings: () => ({ machine: "m1", settings: { show_live_captions: false, default_mic_source_id: 7 } }) });
    await mount();
    await startRecording();
    expect($(".live-off-card__title")!.textContent).toBe("Live captions are hidden");
    expect($(".notebook__transcript")).toBeNull();
  });
});

describe("adopting a running recording", () => {
  it("a paused recording opens paused, timed from its start, keeping the store of the same session", async () => {
    resetLiveTranscript("s-run");
    applySegment({ track: "system", kind: { type: "final", text: "kept", start_ms: 0, end_ms: 1 } });
    const calls = shell({
      recording_snapshot: () => ({ state: "paused", session_id: "s-run", started_at_unix_seconds: nowSec - 3725, live_mode_label: "Live" }),
      session_meta_get: () => ({ title: "Weekly sync", tag_ids: [] }),
    });
    await mount();
    expect($(".notebook__rec")!.textContent).toBe("PAUSED · 01:02:05");
    expect(($(".notebook__title") as HTMLInputElement).value).toBe("Weekly sync");
    expect(liveTranscript().finals).toHaveLength(1);
    expect(button("Resume")).toBeDefined();
    expect(calls.find((c) => c.name === "session_meta_get")!.args).toEqual({ sessionId: "s-run" });
  });

  it("a recording of another session resets the store to it; a failing meta read leaves the title empty", async () => {
    resetLiveTranscript("old");
    applySegment({ track: "system", kind: { type: "final", text: "stale", start_ms: 0, end_ms: 1 } });
    shell({ recording_snapshot: () => ({ state: "recording", session_id: "s-run", started_at_unix_seconds: nowSec - 5, live_mode_label: "Live" }) });
    await mount();
    expect(liveTranscript()).toMatchObject({ sessionId: "s-run", finals: [] });
    expect($(".notebook__rec")!.textContent).toBe("REC · 00:00:05");
    expect(($(".notebook__title") as HTMLInputElement).value).toBe("");
    expect(($(".notebook__title") as HTMLInputElement).placeholder).toBe("Untitled meeting");
  });
});

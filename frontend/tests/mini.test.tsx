import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { ConfirmHost } from "../src/components/ConfirmDialog";
import { applySegment, resetLiveTranscript, type Entry } from "../src/stores/liveTranscript";
import { offerSnapshot } from "../src/stores/recordingSnapshot";
import { MiniWindow } from "../src/views/mini/MiniWindow";
import { miniLines, miniTime } from "../src/views/mini/miniLogic";
import { domHost } from "./domHost";
import type { Call } from "./fakeTransport";
import { failingShell } from "./failingShell";

describe("mini time", () => {
  it.each([
    ["recording", 0, "—"],
    ["recording", 65, "1:05"],
    ["paused", 3600, "1:00:00"],
    ["stopped", 65, "--:--"],
    [undefined, 65, "--:--"],
  ])("%s at %i s reads %j", (state, s, text) => expect(miniTime(state, s)).toBe(text));
});

describe("mini lines", () => {
  const t = (track: string, text: string): Entry => ({ track, text, start_ms: 0, end_ms: 1, isInterim: false });
  it("keeps the last six entries that are neither pauses nor the mic track", () => {
    const finals: Entry[] = [
      t("system", "s1"),
      t("mic", "me"),
      { marker: "pause", at: "00:00:01" },
      t("system", "s2"),
      { marker: "missed-speech", track: "mic", start_ms: 0, end_ms: 1000 },
      { marker: "missed-speech", track: "system", start_ms: 0, end_ms: 1000 },
      t("system", "s3"),
      t("system", "s4"),
      t("system", "s5"),
      t("system", "s6"),
      t("mic", "me again"),
    ];
    expect(miniLines(finals).map((e) => ("text" in e ? e.text : e.marker))).toEqual(["s2", "missed-speech", "s3", "s4", "s5", "s6"]);
  });
});

const { host, render, settle, $, button } = domHost();
const NOW = new Date(2026, 11, 18, 10, 0, 0);
const nowSec = Math.floor(NOW.getTime() / 1000);
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  resetLiveTranscript(null);
  offerSnapshot(null);
});
afterEach(() => vi.useRealTimers());
const names = (calls: Call[]) => calls.map((c) => c.name).filter((n) => !n.startsWith("plugin:"));
const bubbles = () => [...host().querySelectorAll(".mini__bubble")].map((e) => e.textContent);

function shell(over: Record<string, (a: any) => unknown> = {}) {
  return failingShell(
    {
      recording_snapshot: () => null,
      stop_recording: () => null,
      show_main_window: () => null,
      pause_recording: () => null,
      list_audio_sources: () => [{ id: 5, kind: "mic", node_name: "nDesk", description: "Desk" }],
      machine_settings: () => ({ machine: "m1", settings: {} }),
      start_recording: () => ({ state: "recording", session_id: "s1", started_at_unix_seconds: nowSec }),
      ...over,
    },
    "mini",
  );
}

async function mount() {
  render(
    <>
      <MiniWindow />
      <ConfirmHost />
    </>,
  );
  await settle();
}

const recording = (state = "recording", started = nowSec - 65) =>
  act(() => offerSnapshot({ state, session_id: "s1", started_at_unix_seconds: started, live_mode_label: "Live" }));

describe("mini window", () => {
  it("idle: no active recording, the record button, --:--", async () => {
    shell();
    await mount();
    expect($(".mini__transcript")!.textContent).toBe("No active recording");
    expect($(".mini__time")!.textContent).toBe("--:--");
    expect($(".mini__dot")!.getAttribute("aria-label")).toBe("Recording idle");
    expect(button("● Record")).toBeDefined();
  });

  it("shows only the other side's lines and its interim, never the user's own words", async () => {
    shell();
    await mount();
    recording();
    expect($(".mini__transcript")!.textContent).toBe("Waiting for others to speak…");
    act(() => {
      applySegment({ track: "mic", kind: { type: "final", text: "my own words", start_ms: 0, end_ms: 1 } });
      applySegment({ track: "system", kind: { type: "final", text: "their words", start_ms: 0, end_ms: 1 } });
      applySegment({ track: "mic", kind: { type: "interim", text: "my interim", start_ms: 0, end_ms: 1 } });
      applySegment({ track: "system", kind: { type: "interim", text: "still speaking", start_ms: 0, end_ms: 1 } });
    });
    expect(bubbles()).toEqual(["their words", "still speaking"]);
    expect($(".mini__interim")!.textContent).toBe("still speaking");
    expect($(".mini__time")!.textContent).toBe("1:05");
    expect($(".mini__dot")!.className).toBe("mini__dot mini__dot--rec");
  });

  it("the time stands still while paused and counts the pause after resuming", async () => {
    shell();
    await mount();
    recording("recording", nowSec);
    expect($(".mini__time")!.textContent).toBe("—");
    vi.setSystemTime(new Date(NOW.getTime() + 30_000));
    recording("paused", nowSec);
    expect($(".mini__time")!.textContent).toBe("—");
    expect(button("Resume")).toBeDefined();
    vi.setSystemTime(new Date(NOW.getTime() + 3_600_000));
    recording("recording", nowSec);
    expect($(".mini__time")!.textContent).toBe("1:00:00");
  });

  it("Stop asks first; cancelling keeps recording", async () => {
    const calls = shell();
    await mount();
    recording();
    await act(async () => button("Stop").click());
    expect($(".modal__title")!.textContent).toBe("Stop recording?");
    expect($(".modal__body")!.textContent).toBe("Stops capture and starts finalizing this meeting.");
    await act(async () => button("Cancel").click());
    await settle();
    expect(names(calls)).not.toContain("stop_recording");
  });

  it("Stop confirmed stops and brings back the main window, even when the stop fails", async () => {
    const calls = shell({
      stop_recording: () => {
        throw { kind: "NotRecording", code: "TAMSU-E001", message: "not recording", friendly: "No recording is in progress." };
      },
    });
    await mount();
    recording();
    await act(async () => button("Stop").click());
    await act(async () => $<HTMLButtonElement>(".btn--danger-confirm")!.click());
    await settle();
    expect(names(calls).filter((n) => n === "stop_recording" || n === "show_main_window")).toEqual(["stop_recording", "show_main_window"]);
  });

  const RECORDER_FAILED = { kind: "Recording", code: "TAMSU-E030", message: "recording: flush failed", friendly: "The recording could not be saved." };
  it.each([
    ["Stop", "stop_recording", "Could not stop the recording: The recording could not be saved. (TAMSU-E030)"],
    ["Pause", "pause_recording", "Could not pause the recording: The recording could not be saved. (TAMSU-E030)"],
  ])("a failed %s says why and keeps the mini window", async (label, command, text) => {
    const calls = shell({
      [command]: () => {
        throw RECORDER_FAILED;
      },
    });
    await mount();
    recording();
    await act(async () => button(label).click());
    if (label === "Stop") await act(async () => $<HTMLButtonElement>(".btn--danger-confirm")!.click());
    await settle();
    expect($(".mini__failure")!.textContent).toBe(text);
    expect(names(calls)).not.toContain("show_main_window");
    expect($(".mini__dot")!.getAttribute("aria-label")).toBe("Recording recording");
  });

  it("a failed Resume says why; the next action clears the line", async () => {
    let fails = true;
    shell({
      resume_recording: () => {
        if (fails) throw RECORDER_FAILED;
        return "recording";
      },
    });
    await mount();
    recording("paused");
    await act(async () => button("Resume").click());
    await settle();
    expect($(".mini__failure")!.textContent).toBe("Could not resume the recording: The recording could not be saved. (TAMSU-E030)");
    fails = false;
    await act(async () => button("Resume").click());
    await settle();
    expect($(".mini__failure")).toBeNull();
  });

  it("Record without a microphone says so and starts nothing", async () => {
    const calls = shell({ list_audio_sources: () => [{ id: 2, kind: "system", node_name: "nOut", description: "Out" }] });
    await mount();
    await act(async () => button("Record").click());
    await settle();
    expect($(".mini__transcript")!.textContent).toBe("No microphone detected.");
    expect(names(calls)).not.toContain("start_recording");
  });

  it("Record starts on the default mic when listed, with the least request", async () => {
    const calls = shell({
      list_audio_sources: () => [
        { id: 5, kind: "mic", node_name: "nDesk", description: "Desk" },
        { id: 8, kind: "mic", node_name: "nHeadset", description: "Headset" },
      ],
      machine_settings: () => ({ machine: "m1", settings: { default_mic_source_id: 8 } }),
    });
    resetLiveTranscript("old");
    await mount();
    await act(async () => button("Record").click());
    await settle();
    expect(calls.find((c) => c.name === "start_recording")!.args).toEqual({
      req: { mic_source_id: 8, system_source_id: null, session_id: null, title: null },
    });
  });

  it("a failed start shows its message until the next attempt", async () => {
    shell({
      start_recording: () => {
        throw { message: "device busy", friendly: "The mic is busy." };
      },
    });
    await mount();
    await act(async () => button("Record").click());
    await settle();
    expect($(".mini__transcript")!.textContent).toBe("device busy");
    expect(button("Record").disabled).toBe(false);
  });

  it("the snapshot event moves the window to recording", async () => {
    shell();
    await mount();
    act(() => deliverEvent("recording:snapshot", { state: "recording", session_id: "s9", started_at_unix_seconds: nowSec - 5 }));
    expect($(".mini__dot")!.getAttribute("aria-label")).toBe("Recording recording");
  });
});

describe("drag region", () => {
  const press = (el: Element, detail: number, button = 0) =>
    act(() => {
      el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, detail }));
    });
  it("a left press on the bar itself moves the window, a double press toggles maximize; presses on its children or other buttons do not", async () => {
    const calls = shell();
    await mount();
    const bar = $(".mini__bar")!;
    expect(bar.hasAttribute("data-drag-region")).toBe(true);
    press(bar, 1);
    press(bar, 2);
    press(bar, 1, 2);
    press($(".mini__time")!, 1);
    press($(".mini__expand")!, 1);
    await settle();
    expect(calls.map((c) => c.name).filter((n) => n.startsWith("plugin:window"))).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|internal_toggle_maximize",
    ]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "./fakeTransport";
import { currentRecordingSnapshot, offerSnapshot, subscribeRecordingSnapshot } from "../src/stores/recordingSnapshot";
import { providerNeedsSetup } from "../src/stores/providerStatus";
import { startVisibleInterval } from "../src/stores/visibility";

fakeShell({ recording_snapshot: () => null });

describe("recording snapshot offers", () => {
  it("an equal state, session and start time keeps the stored snapshot and tells no one", () => {
    const seen: unknown[] = [];
    subscribeRecordingSnapshot(() => seen.push(currentRecordingSnapshot()));
    const first = { state: "recording", session_id: "a", started_at_unix_seconds: 10, live_mode_label: "one" };
    offerSnapshot(first);
    offerSnapshot({ ...first, live_mode_label: "two" });
    expect(currentRecordingSnapshot()).toBe(first);
    offerSnapshot({ ...first, state: "paused" });
    offerSnapshot({ ...first, state: "paused", started_at_unix_seconds: 11 });
    offerSnapshot(null);
    offerSnapshot(null);
    expect(seen.map((s) => (s as { state?: string } | null)?.state ?? null)).toEqual(["recording", "paused", "paused", null]);
  });
});

it.each([
  ["Missing", true],
  ["Unreachable", true],
  ["None", true],
  ["Configured", false],
  ["VaultLocked", false],
  ["loading", false],
])("providerNeedsSetup(%s) = %s", (state, needs) => {
  expect(providerNeedsSetup({ configured: false, state, provider: null, hint: null })).toBe(needs);
});

describe("visible interval", () => {
  let hidden = false;
  beforeEach(() => {
    vi.useFakeTimers();
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  });
  afterEach(() => vi.useRealTimers());
  const setHidden = (h: boolean) => {
    hidden = h;
    document.dispatchEvent(new Event("visibilitychange"));
  };

  it("first call one interval after start; none while hidden; restarts when visible", () => {
    const fn = vi.fn();
    const stop = startVisibleInterval(fn, 1000);
    vi.advanceTimersByTime(999);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    setHidden(true);
    vi.advanceTimersByTime(5000);
    expect(fn).toHaveBeenCalledTimes(1);
    setHidden(false);
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(2);
    stop();
    vi.advanceTimersByTime(5000);
    expect(fn).toHaveBeenCalledTimes(2);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUDIBLE_PEAK, audioWarningNotice, currentNotices, dismissNotice, MicNoticeRules, showNotice } from "../src/stores/notices";
import { askConfirm, pendingConfirm, settleConfirm, showAlert } from "../src/stores/confirm";
import { openLink } from "../src/components/openLink";
import { fakeShell } from "./fakeTransport";

beforeEach(() => {
  vi.useFakeTimers();
  for (const n of currentNotices()) dismissNotice(n.id);
});
afterEach(() => vi.useRealTimers());
const ids = () => currentNotices().map((n) => `${n.id}:${n.severity}`);

describe("notice stack", () => {
  it("a notice under the same id is replaced in place", () => {
    showNotice({ id: "a", severity: "working", title: "A" });
    showNotice({ id: "b", severity: "info", title: "B" });
    showNotice({ id: "a", severity: "done", title: "A done", autoDismissMs: 4000 });
    expect(ids()).toEqual(["a:done", "b:info"]);
  });

  it("working never times out; done with 4000 ms goes after 4 s", () => {
    showNotice({ id: "w", severity: "working", title: "W", autoDismissMs: 100 });
    showNotice({ id: "d", severity: "done", title: "D", autoDismissMs: 4000 });
    vi.advanceTimersByTime(3999);
    expect(ids()).toEqual(["w:working", "d:done"]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual(["w:working"]);
  });

  it("replacing by a working notice cancels the old timer; dismissing an unknown id does nothing", () => {
    showNotice({ id: "x", severity: "done", title: "X", autoDismissMs: 1000 });
    showNotice({ id: "x", severity: "working", title: "X again" });
    vi.advanceTimersByTime(5000);
    expect(ids()).toEqual(["x:working"]);
    dismissNotice("nope");
    expect(ids()).toEqual(["x:working"]);
  });

  it("a repeated very-quiet warning restarts its 12 s", () => {
    const rules = new MicNoticeRules();
    rules.audioWarning({ kind: "mic-very-quiet" });
    vi.advanceTimersByTime(10000);
    rules.audioWarning({ kind: "mic-very-quiet" });
    vi.advanceTimersByTime(11999);
    expect(ids()).toEqual(["audio-mic-very-quiet:info"]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });
});

describe("audio warnings", () => {
  it.each([
    [{ kind: "mic-failed-over", to: "USB Mic" }, "audio-mic-failover", "warning", "Microphone switched", "Your mic disappeared; recording continues on “USB Mic”.", undefined],
    [{ kind: "mic-muted-externally" }, "audio-mic-muted", "warning", "Mic muted outside Tamsu", undefined, undefined],
    [{ kind: "mic-very-quiet" }, "audio-mic-very-quiet", "info", "Mic level is very low", undefined, 12000],
    [{ kind: "mic-retrying" }, "audio-mic-retrying", "warning", "Your mic isn’t producing audio", undefined, undefined],
    [{ kind: "mic-dead-air" }, "audio-mic-retrying", "warning", "Microphone appears silent", undefined, undefined],
    [{ kind: "mic-held-by-call" }, "audio-mic-retrying", "info", "Another app is using your microphone", undefined, undefined],
    [{ kind: "mic-recovered" }, "audio-mic-retrying", "done", "Mic recovered", "Your microphone is recording again.", 5000],
    [{ kind: "system-audio-lost" }, "audio-system-lost", "warning", "System audio capture stopped", undefined, undefined],
    [{ kind: "system-audio-recovered" }, "audio-system-lost", "done", "System audio is back", undefined, 5000],
    [{ kind: "reconnect-failed", track: "System" }, "audio-reconnect-System", "error", "System audio capture stopped", undefined, undefined],
    [{ kind: "reconnect-failed", track: "Mic" }, "audio-reconnect-Mic", "error", "Mic capture stopped", undefined, undefined],
    [{ kind: "disk-full" }, "audio-disk-full", "error", "The disk is full", "Recording stopped because the disk is full. Everything recorded until then is kept — free some space before recording again.", undefined],
  ])("%j", (w, id, severity, title, body, auto) => {
    const n = audioWarningNotice(w)!;
    expect(n).toMatchObject({ id, severity, title });
    if (body) expect(n.body).toBe(body);
    expect(n.autoDismissMs).toBe(auto);
  });

  it("a kind without a row shows nothing", () => {
    expect(audioWarningNotice({ kind: "something-else" })).toBeNull();
  });

  it("mic-silent is held back while the mic is reported, and shows again after recovery", () => {
    const rules = new MicNoticeRules();
    rules.audioWarning({ kind: "mic-held-by-call" });
    rules.micSilent();
    expect(ids()).toEqual(["audio-mic-retrying:info"]);
    rules.audioWarning({ kind: "mic-recovered" });
    rules.micSilent();
    expect(ids()).toEqual(["audio-mic-retrying:done", "mic-silent:warning"]);
  });

  it("the very-low notice is about the level now: not shown within the quiet window of a heard level, withdrawn by one", () => {
    let now = 50_000;
    const rules = new MicNoticeRules(() => now);
    rules.micLevel(0.2);
    now += 5_000;
    rules.micLevel(0);
    rules.micLevel(AUDIBLE_PEAK);
    rules.audioWarning({ kind: "mic-very-quiet" });
    expect(ids()).toEqual([]);
    now += 5_000;
    rules.audioWarning({ kind: "mic-very-quiet" });
    expect(ids()).toEqual(["audio-mic-very-quiet:info"]);
    rules.micLevel(null);
    rules.micLevel(Number.NaN);
    expect(ids()).toEqual(["audio-mic-very-quiet:info"]);
    rules.micLevel(0.05);
    expect(ids()).toEqual([]);
  });

  it("a recording that starts again forgets the level heard in the last one", () => {
    let now = 0;
    const rules = new MicNoticeRules(() => now);
    rules.micLevel(0.3);
    rules.recordingIdle();
    now += 1000;
    rules.audioWarning({ kind: "mic-very-quiet" });
    expect(ids()).toEqual(["audio-mic-very-quiet:info"]);
  });

  it("pausing removes the transient notices and keeps the switch notice", () => {
    const rules = new MicNoticeRules();
    rules.audioWarning({ kind: "mic-failed-over", to: "X" });
    rules.audioWarning({ kind: "mic-retrying" });
    rules.audioWarning({ kind: "mic-very-quiet" });
    rules.recordingIdle();
    expect(ids()).toEqual(["audio-mic-failover:warning"]);
    expect(rules.retrying).toBe(false);
  });
});

describe("confirmation", () => {
  it("a second request settles the first with false", async () => {
    const first = askConfirm({ title: "One" });
    const second = askConfirm({ title: "Two" });
    await expect(first).resolves.toBe(false);
    expect(pendingConfirm()?.title).toBe("Two");
    settleConfirm(true);
    await expect(second).resolves.toBe(true);
    expect(pendingConfirm()).toBeNull();
  });

  it("an alert has no cancel button and completes when closed", async () => {
    const done = showAlert("Note", "body");
    expect(pendingConfirm()).toMatchObject({ confirmLabel: "OK", cancelLabel: "" });
    settleConfirm(false);
    await expect(done).resolves.toBeUndefined();
  });
});

describe("a user's action that fails", () => {
  it("says why in a notice: a link that does not open", async () => {
    vi.useRealTimers();
    fakeShell({
      open_external: () => {
        throw { kind: "Config", code: "TAMSU-E010", message: "config: no browser", friendly: "No web browser is set up." };
      },
    });
    openLink("https://example.org/help");
    await vi.waitFor(() => expect(currentNotices().find((n) => n.id === "failed:open the link")).toMatchObject({ severity: "error", title: "Could not open the link", body: "No web browser is set up. (TAMSU-E010)" }));
  });
});

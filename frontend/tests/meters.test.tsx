import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useReactHost } from "./reactHost";
import { deliverEvent } from "../src/api/bridge";
import { MicActivityWaveform } from "../src/components/MicActivityWaveform";
import { MicLevelMeter, UNAVAILABLE_HINT } from "../src/components/MicLevelMeter";
import {
  barCount,
  barShape,
  currentLevel,
  drawWaveFrame,
  isChromiumWebView,
  levelColor,
  matchDevice,
  meterRequestId,
  retryDelayMs,
  rmsToLevel,
  waveState,
  type Painter,
} from "../src/components/meterMath";
import { fakeShell, type Call } from "./fakeTransport";

describe("level arithmetic", () => {
  it.each([
    [0, "#38a169"],
    [0.5, "#38a169"],
    [0.7, "#38a169"],
    [0.71, "#d69e2e"],
    [0.8, "#d69e2e"],
    [0.9, "#d69e2e"],
    [0.91, "#e53e3e"],
    [0.95, "#e53e3e"],
    [1, "#e53e3e"],
  ])("level %s is drawn in %s", (level, colour) => expect(levelColor(level)).toBe(colour));

  it.each([
    [0.25, 0.8],
    [0.390625, 1],
    [0.9, 1],
    [0, 0],
    [-0.5, 0],
    [Number.NaN, 0],
    [undefined, 0],
    ["0.25", 0],
  ])("rms %s shows level %s", (rms, level) => expect(rmsToLevel(rms)).toBeCloseTo(level, 10));

  it.each([
    [0.999, "mic-meter-7-zypcdtnw"],
    [0.5, "mic-meter-7-i"],
    [0, "mic-meter-7-"],
  ])("request id with random %s is %s", (r, id) => expect(meterRequestId(7, () => r)).toBe(id));

  it("request ids carry at most eight base-36 characters after the source", () => {
    for (let i = 0; i < 200; i++) expect(meterRequestId(12)).toMatch(/^mic-meter-12-[0-9a-z]{0,8}$/);
  });

  it.each([
    [1, 1000],
    [2, 2000],
    [3, 10_000],
    [7, 10_000],
  ])("after %s failures the next start waits %s ms", (n, ms) => expect(retryDelayMs(n)).toBe(ms));

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", false],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", true],
    ["Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0", true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0", false],
    ["Mozilla/5.0 (Mac OS X) Edg/120.0", false],
  ])("%s is a Chromium web view: %s", (ua, yes) => expect(isChromiumWebView(ua)).toBe(yes));
});

describe("device search", () => {
  const sources = [
    { id: 1, description: "Built-in Audio Analog Stereo" },
    { id: 2, description: "USB Headset" },
    { id: 3, description: "Nothing Like It" },
  ];
  const devices = [
    { kind: "audiooutput", label: "USB Headset", deviceId: "out" },
    { kind: "audioinput", label: "Monitor of USB Headset Mono", deviceId: "contains" },
    { kind: "audioinput", label: "USB Headset", deviceId: "exact" },
    { kind: "audioinput", label: "Built-in Audio", deviceId: "contained" },
  ];
  it.each([
    [2, devices, "exact"],
    [1, devices, "contained"],
    [3, devices, undefined],
    [9, devices, undefined],
    [2, devices.filter((d) => d.deviceId !== "exact"), "contains"],
    // Without microphone permission the labels are empty: nothing can be told apart, so nothing matches.
    [3, [{ kind: "audioinput", label: "", deviceId: "" }, { kind: "audioinput", label: "", deviceId: "" }], undefined],
    [4, devices, undefined],
  ])("source %s finds device %j", (id, list, found) =>
    expect(matchDevice(id, [...sources, { id: 4, description: "" }], list)).toBe(found));
});

describe("waveform arithmetic", () => {
  it("76 bars at the default width form a symmetric hump with a fixed edge", () => {
    expect(barCount(380)).toBe(76);
    expect(barCount(4)).toBe(0);
    const shapes = Array.from({ length: 76 }, (_, i) => barShape(i, 76));
    for (const s of shapes) {
      expect(s).toBeGreaterThanOrEqual(0.25);
      expect(s).toBeLessThanOrEqual(1);
    }
    // The hump: the middle stands higher than both ends.
    expect(Math.min(shapes[37], shapes[38])).toBeGreaterThan(Math.max(shapes[0], shapes[75]));
    expect(barShape(0, 76)).toBeCloseTo(0.25 + 0.75 * Math.pow(Math.sin(Math.PI * 0.5 / 76), 0.7) * 0.75, 12);
    expect(barShape(10, 76)).toBe(shapes[10]);
  });

  it.each([
    [0.6, 0, 300, 0.6],
    [0.6, 0, 301, 0],
    [1.7, 0, 10, 1],
    [-1, 0, 10, 0],
  ])("level %s set at %s ms counts as %s at %s ms", (level, at, now, current) =>
    expect(currentLevel(level, at, now)).toBe(current));

  class RecordingPainter implements Painter {
    fillStyle: string | CanvasGradient | CanvasPattern = "";
    globalAlpha = 1;
    rects: { x: number; y: number; w: number; h: number; style: string; alpha: number }[] = [];
    clearRect() {
      this.rects = [];
    }
    fillRect(x: number, y: number, w: number, h: number) {
      this.rects.push({ x, y, w, h, style: String(this.fillStyle), alpha: this.globalAlpha });
    }
  }
  const colors = { success: "green", frost: "frost" };

  it("the envelope decays by 0.93 a frame once the level falls silent", () => {
    const s = waveState(50);
    const p = new RecordingPainter();
    drawWaveFrame(p, s, 1, 50, 100, colors, false);
    expect(s.envelope).toBe(1);
    drawWaveFrame(p, s, 0, 50, 100, colors, false);
    drawWaveFrame(p, s, 0, 50, 100, colors, false);
    expect(s.envelope).toBeCloseTo(0.93 * 0.93, 12);
    drawWaveFrame(p, s, 0.9, 50, 100, colors, false);
    expect(s.envelope).toBe(0.9);
  });

  it("draws a baseline, one bar per slot and mirrored peak marks over tall bars", () => {
    const s = waveState(50);
    const p = new RecordingPainter();
    drawWaveFrame(p, s, 1, 50, 100, colors, false);
    const [baseline, ...rest] = p.rects;
    expect(baseline).toEqual({ x: 0, y: 49.5, w: 50, h: 1, style: "frost", alpha: 1 });
    const bars = rest.slice(0, 10);
    expect(bars.map((b) => b.x)).toEqual([0, 5, 10, 15, 20, 25, 30, 35, 40, 45]);
    bars.forEach((b, i) => {
      expect(b.h).toBeCloseTo(s.shapes[i] * 100, 9);
      expect(b.y + b.h / 2).toBeCloseTo(50, 9);
    });
    const marks = rest.slice(10);
    expect(marks).toHaveLength(20);
    const top = (100 - s.peaks[0]) / 2 - 4;
    expect(marks[0]).toMatchObject({ x: 0, y: top, w: 3, h: 2, alpha: 1 });
    expect(marks[1]).toMatchObject({ x: 0, y: 100 - top - 2, w: 3, h: 2 });
  });

  it("peak marks fade by 0.95 a frame and vanish below 0.04; bars of 8 px or less set none", () => {
    const s = waveState(10);
    const p = new RecordingPainter();
    drawWaveFrame(p, s, 0.08, 10, 100, colors, false);
    expect(s.opacity).toEqual([0, 0]);
    drawWaveFrame(p, s, 1, 10, 100, colors, false);
    expect(s.opacity).toEqual([1, 1]);
    let frames = 0;
    while (s.opacity[0] > 0 && frames < 500) {
      drawWaveFrame(p, s, 0, 10, 100, colors, false);
      frames++;
    }
    // 0.95^62 is the first power under 0.04.
    expect(frames).toBe(63);
    expect(s.peaks[0]).toBe(0);
  });

  it("with reduced motion one band follows the level with no decay", () => {
    const s = waveState(50);
    const p = new RecordingPainter();
    drawWaveFrame(p, s, 0.5, 50, 100, colors, true);
    expect(p.rects).toEqual([{ x: 0, y: 25, w: 50, h: 50, style: "green", alpha: 1 }]);
    drawWaveFrame(p, s, 0, 50, 100, colors, true);
    expect(p.rects).toEqual([{ x: 0, y: 49, w: 50, h: 2, style: "green", alpha: 1 }]);
  });
});

const h = useReactHost();
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});
const render = (el: JSX.Element) => act(() => h.root.render(el));
const settle = async () => {
  for (let i = 0; i < 10; i++) await act(async () => {});
};
const fill = () => h.host.querySelector<HTMLElement>('[data-testid="mic-level-fill"]');
const meter = () => h.host.querySelector<HTMLElement>('[role="meter"]');

describe("MicLevelMeter, controlled", () => {
  it.each([
    [0.5, "50%", "#38a169", "50"],
    [0.8, "80%", "#d69e2e", "80"],
    [0.95, "95%", "#e53e3e", "95"],
    [1.4, "100%", "#e53e3e", "100"],
    [-0.2, "0%", "#38a169", "0"],
  ])("level %s fills %s in %s", async (level, width, colour, value) => {
    const calls = fakeShell({});
    render(<MicLevelMeter controlledLevel={level} sourceId={3} />);
    await settle();
    expect(fill()!.style.width).toBe(width);
    expect(fill()!.style.background).toBe(colour === "#38a169" ? "rgb(56, 161, 105)" : colour === "#d69e2e" ? "rgb(214, 158, 46)" : "rgb(229, 62, 62)");
    expect(fill()!.style.transition).toBe("width 60ms linear");
    expect(meter()!.getAttribute("aria-valuenow")).toBe(value);
    expect(meter()!.getAttribute("aria-label")).toBe("Microphone level");
    // A controlled meter opens nothing.
    expect(calls).toEqual([]);
  });

  it("takes its size and rounds its ends", () => {
    fakeShell({});
    render(<MicLevelMeter controlledLevel={0} width={200} height={10} />);
    expect(meter()!.style.width).toBe("200px");
    expect(meter()!.style.height).toBe("10px");
    expect(meter()!.style.borderRadius).toBe("5px");
  });
});

describe("MicLevelMeter, back-end meter", () => {
  const started = (calls: Call[]) => calls.filter((c) => c.name === "start_mic_meter");

  it("listens, starts, and shows each level event; unmounting stops the meter and ignores later events", async () => {
    const calls = fakeShell({ start_mic_meter: () => null, stop_mic_meter: () => null });
    render(<MicLevelMeter sourceId={4} />);
    await settle();
    const [start] = started(calls);
    const id: string = start.args.requestId;
    expect(id).toMatch(/^mic-meter-4-[0-9a-z]{0,8}$/);
    expect(start.args.sourceId).toBe(4);
    const events = calls.filter((c) => c.name === "plugin:event|listen").map((c) => c.args.event);
    expect(events).toEqual([`mic-level:${id}`, `mic-meter-error:${id}`]);

    act(() => deliverEvent(`mic-level:${id}`, { rms: 0.25 }));
    expect(fill()!.style.width).toBe("80%");
    act(() => deliverEvent(`mic-level:${id}`, { rms: 0.5 }));
    expect(fill()!.style.width).toBe("100%");
    act(() => deliverEvent("mic-level:mic-meter-4-other", { rms: 0 }));
    expect(fill()!.style.width).toBe("100%");

    act(() => h.root.unmount());
    await settle();
    expect(calls.filter((c) => c.name === "stop_mic_meter").map((c) => c.args)).toEqual([{ requestId: id }]);
    expect(() => deliverEvent(`mic-level:${id}`, { rms: 0.01 })).not.toThrow();
    h.root = createRoot(h.host);
  });

  it("three failed starts show the dash after 1 s and 2 s waits, the fourth start comes 10 s later, a level restores the bar", async () => {
    vi.useFakeTimers();
    const calls = fakeShell({ stop_mic_meter: () => null });
    render(<MicLevelMeter sourceId={2} />);
    await settle();
    expect(started(calls)).toHaveLength(1);
    expect(meter()).not.toBeNull();

    await act(async () => vi.advanceTimersByTime(999));
    expect(started(calls)).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(started(calls)).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1999));
    expect(started(calls)).toHaveLength(2);
    expect(meter()).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(started(calls)).toHaveLength(3);
    const dash = h.host.querySelector<HTMLElement>(".mic-level-unavailable")!;
    expect(dash.textContent).toBe("—");
    expect(dash.title).toBe("Mic level unavailable");
    // Every retry uses the first request id.
    expect(new Set(started(calls).map((c) => c.args.requestId)).size).toBe(1);

    await act(async () => vi.advanceTimersByTime(9999));
    expect(started(calls)).toHaveLength(3);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(started(calls)).toHaveLength(4);

    const id = started(calls)[0].args.requestId;
    act(() => deliverEvent(`mic-level:${id}`, { rms: 0.04 }));
    expect(h.host.querySelector(".mic-level-unavailable")).toBeNull();
    expect(parseFloat(fill()!.style.width)).toBeCloseTo(32, 9);
  });

  it("error events count as failures and a level event resets the count", async () => {
    vi.useFakeTimers();
    const calls = fakeShell({ start_mic_meter: () => null, stop_mic_meter: () => null });
    render(<MicLevelMeter sourceId={5} />);
    await settle();
    const id = started(calls)[0].args.requestId;
    const failAndWait = async (ms: number) => {
      act(() => deliverEvent(`mic-meter-error:${id}`, null));
      await act(async () => vi.advanceTimersByTime(ms));
      await settle();
    };
    await failAndWait(1000);
    await failAndWait(2000);
    expect(started(calls)).toHaveLength(3);
    act(() => deliverEvent(`mic-level:${id}`, { rms: 0.01 }));
    // Back to the first wait: a new failure retries after 1 s and does not show the dash.
    await failAndWait(1000);
    expect(started(calls)).toHaveLength(4);
    expect(meter()).not.toBeNull();
  });

  it("a new source stops the old request and starts a fresh one", async () => {
    const calls = fakeShell({ start_mic_meter: () => null, stop_mic_meter: () => null });
    render(<MicLevelMeter sourceId={1} />);
    await settle();
    const first = started(calls)[0].args.requestId;
    act(() => deliverEvent(`mic-level:${first}`, { rms: 0.25 }));
    render(<MicLevelMeter sourceId={8} />);
    await settle();
    expect(calls.filter((c) => c.name === "stop_mic_meter").map((c) => c.args.requestId)).toEqual([first]);
    const second = started(calls)[1].args;
    expect(second.sourceId).toBe(8);
    expect(second.requestId).toMatch(/^mic-meter-8-/);
    expect(fill()!.style.width).toBe("0%");
    act(() => deliverEvent(`mic-level:${first}`, { rms: 0.25 }));
    expect(fill()!.style.width).toBe("0%");
  });
});

describe("MicLevelMeter, page capture", () => {
  const CHROME = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
  const USB = { kind: "audioinput", label: "USB Headset", deviceId: "usb-1" };
  const HIDDEN = { kind: "audioinput", label: "", deviceId: "" };
  const refusal = (name: string) => Object.assign(new Error(name), { name });

  /** A browser whose device list is `devices()` (asked again each time) and whose microphone permission
   * can change; `open` answers each getUserMedia. */
  function fakeMedia(open: (c: MediaStreamConstraints) => Promise<unknown>, devices: () => unknown[] = () => [USB]) {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(CHROME);
    const track = { stop: vi.fn() };
    const close = vi.fn(() => Promise.reject(new Error("already closed")));
    const getUserMedia = vi.fn(open);
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia, enumerateDevices: async () => devices() },
    });
    const permission = new EventTarget();
    Object.defineProperty(navigator, "permissions", { configurable: true, value: { query: async () => permission } });
    class FakeContext {
      createAnalyser() {
        return { fftSize: 0, getFloatTimeDomainData: (a: Float32Array) => a.fill(0.05) };
      }
      createMediaStreamSource() {
        return { connect: () => undefined };
      }
      close = close;
    }
    vi.stubGlobal("AudioContext", FakeContext);
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const changePermission = () => act(() => void permission.dispatchEvent(new Event("change")));
    return { getUserMedia, track, close, frames, stream: { getTracks: () => [track] }, changePermission };
  }
  const hint = () => h.host.querySelector(".mic-level-unavailable__hint")?.textContent ?? null;
  afterEach(() => vi.unstubAllGlobals());

  it("opens exactly the device found for the source, shows RMS × 6 a frame and releases all on unmount", async () => {
    const media = fakeMedia(async () => media.stream);
    const calls = fakeShell({ list_audio_sources: () => [{ id: 6, kind: "mic", node_name: "n6", description: "USB Headset" }] });
    render(<MicLevelMeter sourceId={6} />);
    await settle();
    expect(calls.some((c) => c.name === "start_mic_meter")).toBe(false);
    // The names were shown: nothing to ask for first.
    expect(media.getUserMedia.mock.calls).toEqual([[{ audio: { deviceId: { exact: "usb-1" } }, video: false }]]);
    act(() => media.frames.shift()!(0));
    expect(parseFloat(fill()!.style.width)).toBeCloseTo(30, 5);
    expect(meter()!.getAttribute("aria-valuenow")).toBe("30");
    act(() => h.root.unmount());
    await settle();
    expect(media.track.stop).toHaveBeenCalled();
    expect(media.close).toHaveBeenCalled();
    h.root = createRoot(h.host);
  });

  it("asks for the microphone while the browser hides the names, then opens the source's device", async () => {
    let allowed = false;
    const media = fakeMedia(
      async () => {
        allowed = true;
        return media.stream;
      },
      () => (allowed ? [USB] : [HIDDEN]),
    );
    fakeShell({ list_audio_sources: () => [{ id: 6, kind: "mic", node_name: "n6", description: "USB Headset" }] });
    render(<MicLevelMeter sourceId={6} explain />);
    await settle();
    expect(media.getUserMedia.mock.calls).toEqual([[{ audio: true, video: false }], [{ audio: { deviceId: { exact: "usb-1" } }, video: false }]]);
    expect(media.track.stop).toHaveBeenCalledTimes(1); // the asking stream, once the names showed
    act(() => media.frames.shift()!(0));
    expect(parseFloat(fill()!.style.width)).toBeCloseTo(30, 5);
  });

  it.each([
    ["a refused microphone", "NotAllowedError", "refused"],
    ["a refusal by policy", "SecurityError", "refused"],
    ["no microphone in the browser", "NotFoundError", "none"],
  ] as const)("%s shows the dash and says why; allowing it later starts the level", async (_what, error, problem) => {
    let allowed = false;
    const media = fakeMedia(
      async () => {
        if (!allowed) throw refusal(error);
        return media.stream;
      },
      () => (allowed ? [USB] : error === "NotFoundError" ? [] : [HIDDEN]),
    );
    fakeShell({ list_audio_sources: () => [{ id: 6, kind: "mic", node_name: "n6", description: "USB Headset" }] });
    render(<MicLevelMeter sourceId={6} explain />);
    await settle();
    expect(media.getUserMedia.mock.calls).toEqual([[{ audio: true, video: false }]]);
    expect(h.host.querySelector(".mic-level-unavailable")!.getAttribute("title")).toBe("Mic level unavailable");
    expect(hint()).toBe(UNAVAILABLE_HINT[problem]);
    allowed = true;
    media.changePermission();
    await settle();
    expect(hint()).toBeNull();
    expect(media.getUserMedia.mock.calls.at(-1)).toEqual([{ audio: { deviceId: { exact: "usb-1" } }, video: false }]);
    act(() => media.frames.shift()!(0));
    expect(parseFloat(fill()!.style.width)).toBeCloseTo(30, 5);
  });

  it("a source the browser does not offer says so; a device that refuses to open shows the dash", async () => {
    const media = fakeMedia(() => Promise.reject(refusal("NotAllowedError")));
    fakeShell({ list_audio_sources: () => [{ id: 6, kind: "mic", node_name: "n6", description: "Line In" }] });
    render(<MicLevelMeter sourceId={6} explain />);
    await settle();
    expect(media.getUserMedia).not.toHaveBeenCalled();
    expect(hint()).toBe(UNAVAILABLE_HINT.unmatched);
    render(<MicLevelMeter sourceId={6} deviceId="" />);
    await settle();
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: true, video: false });
    expect(h.host.querySelector(".mic-level-unavailable")!.getAttribute("title")).toBe("Mic level unavailable");
  });
});

describe("MicActivityWaveform", () => {
  it("is a labelled canvas of the given size", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    render(<MicActivityWaveform level={0.4} width={200} height={60} />);
    const c = h.host.querySelector("canvas")!;
    expect(c.getAttribute("role")).toBe("img");
    expect(c.getAttribute("aria-label")).toBe("Microphone activity");
    expect(c.style.width).toBe("200px");
    expect(c.style.height).toBe("60px");
  });
});

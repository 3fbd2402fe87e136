// The arithmetic behind the level bar and the activity waveform, kept apart from the components so it
// can be checked without a canvas or a microphone.

export const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

/** Fill colour of the level bar: red above 90 %, amber above 70 %, green otherwise. */
export function levelColor(level: number): string {
  if (level > 0.9) return "#e53e3e";
  if (level > 0.7) return "#d69e2e";
  return "#38a169";
}

/** The bar's level for a back-end RMS or peak: the square root lifts quiet speech into view. */
export function rmsToLevel(rms: unknown): number {
  const v = typeof rms === "number" && Number.isFinite(rms) ? Math.max(0, rms) : 0;
  return Math.min(1, Math.sqrt(v) * 1.6);
}

/** The bar's level for the RMS of page-captured samples. */
export const captureLevel = (rms: number) => Math.min(1, rms * 6);

/** Root mean square of a block of samples in -1..1. */
export function rootMeanSquare(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / samples.length);
}

/** A request id for one back-end meter: the source plus up to eight random base-36 characters. */
export function meterRequestId(sourceId: number, random: () => number = Math.random): string {
  return `mic-meter-${sourceId}-${random().toString(36).slice(2, 10)}`;
}

/** Wait before the next start after `failures` failures in a row (1 s, 2 s, then 10 s). */
export const retryDelayMs = (failures: number) => (failures < 3 ? 1000 * 2 ** (failures - 1) : 10_000);

/** Failures in a row from which the bar gives way to the dash. */
export const UNAVAILABLE_AFTER = 3;

/** A Chromium-based web view off the Mac captures in the page; every other host asks the back end. */
export function isChromiumWebView(userAgent: string): boolean {
  const chromium = userAgent.includes("Chrome/") || userAgent.includes("Edg/");
  const mac = userAgent.includes("Macintosh") || userAgent.includes("Mac OS X");
  return chromium && !mac;
}

export interface AudioSourceInfo {
  id: number;
  description?: string;
}
export interface MediaInput {
  kind: string;
  label: string;
  deviceId: string;
}

/**
 * The media-device id of a back-end source: an exact label match first, else the first input whose
 * label contains the description or is contained in it. Undefined when nothing matches; an input
 * without a label (the browser hides them until the page may use the microphone) matches nothing.
 */
export function matchDevice(sourceId: number, sources: AudioSourceInfo[], devices: MediaInput[]): string | undefined {
  const source = sources.find((s) => s.id === sourceId);
  const description = source?.description ?? "";
  if (description === "") return undefined;
  const inputs = devices.filter((d) => d.kind === "audioinput" && d.label !== "");
  const hit =
    inputs.find((d) => d.label === description) ??
    inputs.find((d) => d.label.includes(description) || description.includes(d.label));
  return hit?.deviceId;
}

// Waveform drawing constants.
export const BAR_WIDTH = 3;
export const BAR_GAP = 2;
export const MIN_BAR = 2;
export const STALE_MS = 300;
export const ENVELOPE_DECAY = 0.93;
export const PEAK_FADE = 0.95;
export const PEAK_MIN = 8;
export const PEAK_GONE = 0.04;
export const PEAK_THICKNESS = 2;
export const PEAK_GAP = 4;

export const barCount = (width: number) => Math.max(0, Math.floor(width / (BAR_WIDTH + BAR_GAP)));

/** Fixed shape factor of bar i of n: a symmetric hump with a ragged, repeatable edge. */
export function barShape(i: number, n: number): number {
  const r = Math.pow(Math.sin((Math.PI * (i + 0.5)) / n), 0.7);
  const x = Math.sin(i * 12.9898) * 43758.5453;
  const j = 0.75 + 0.25 * Math.abs(x - Math.trunc(x));
  return 0.25 + 0.75 * r * j;
}

/** The level the waveform draws now: silence once the last change is older than 300 ms. */
export function currentLevel(level: number, changedAt: number, now: number): number {
  return now - changedAt > STALE_MS ? 0 : clamp01(level);
}

export const nextEnvelope = (current: number, envelope: number) => Math.max(current, envelope * ENVELOPE_DECAY);

export interface WaveState {
  shapes: number[];
  peaks: number[];
  opacity: number[];
  envelope: number;
}

export function waveState(width: number): WaveState {
  const n = barCount(width);
  return {
    shapes: Array.from({ length: n }, (_, i) => barShape(i, n)),
    peaks: new Array<number>(n).fill(0),
    opacity: new Array<number>(n).fill(0),
    envelope: 0,
  };
}

/** The part of a 2D context the waveform draws with. */
export interface Painter {
  fillStyle: string | CanvasGradient | CanvasPattern;
  globalAlpha: number;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
}

export interface WaveColors {
  success: string;
  frost: string;
}

/** Draws one frame and advances the envelope and peak marks. */
export function drawWaveFrame(
  p: Painter,
  s: WaveState,
  level: number,
  width: number,
  height: number,
  colors: WaveColors,
  reducedMotion: boolean,
) {
  s.envelope = nextEnvelope(level, s.envelope);
  p.clearRect(0, 0, width, height);
  p.globalAlpha = 1;
  if (reducedMotion) {
    const h = Math.max(MIN_BAR, level * height);
    p.fillStyle = colors.success;
    p.fillRect(0, (height - h) / 2, width, h);
    return;
  }
  p.fillStyle = colors.frost;
  p.fillRect(0, height / 2 - 0.5, width, 1);
  p.fillStyle = colors.success;
  for (let i = 0; i < s.shapes.length; i++) {
    const e = Math.max(MIN_BAR, s.envelope * s.shapes[i] * height);
    p.fillRect(i * (BAR_WIDTH + BAR_GAP), (height - e) / 2, BAR_WIDTH, e);
    if (e > s.peaks[i] && e > PEAK_MIN) {
      s.peaks[i] = e;
      s.opacity[i] = 1;
    } else {
      s.opacity[i] *= PEAK_FADE;
      if (s.opacity[i] < PEAK_GONE) {
        s.opacity[i] = 0;
        s.peaks[i] = 0;
      }
    }
  }
  for (let i = 0; i < s.shapes.length; i++) {
    if (s.opacity[i] === 0) continue;
    p.globalAlpha = s.opacity[i];
    const top = (height - s.peaks[i]) / 2 - PEAK_GAP;
    const x = i * (BAR_WIDTH + BAR_GAP);
    p.fillRect(x, top, BAR_WIDTH, PEAK_THICKNESS);
    p.fillRect(x, height - top - PEAK_THICKNESS, BAR_WIDTH, PEAK_THICKNESS);
  }
  p.globalAlpha = 1;
}

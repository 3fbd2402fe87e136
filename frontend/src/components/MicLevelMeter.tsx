import { useEffect, useState } from "react";
import { listen, type Unlisten } from "../api/bridge";
import { api } from "../api/client";
import {
  UNAVAILABLE_AFTER,
  captureLevel,
  clamp01,
  isChromiumWebView,
  levelColor,
  matchDevice,
  meterRequestId,
  retryDelayMs,
  rmsToLevel,
  rootMeanSquare,
} from "./meterMath";
import "../styles/meters.css";
import { ignoreBackgroundFailure } from "../api/failures";

export interface MicLevelMeterProps {
  /** The back end's id of an audio source (from `list_audio_sources`). */
  sourceId?: number;
  /** A media-device id of the web view, used as it is. */
  deviceId?: string;
  width?: number;
  height?: number;
  /** A level from 0 to 1 supplied by the caller; nothing is opened then. */
  controlledLevel?: number;
  /** Says beside the dash why no level is shown (where there is room for a sentence). */
  explain?: boolean;
}

/** Why no level is shown: a page's own capture needs the browser's permission; recording does not. */
export const UNAVAILABLE_HINT = {
  capture:
    "No level: this browser did not let the page use the microphone. Allow the microphone for this page to see the level — recordings do not need it, Tamsu captures the sound itself.",
  backend: "No level: the sound server sends nothing from this microphone. Check that it is connected and not muted.",
} as const;

const userAgent = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);

/** Where the level comes from, in order: the caller, the back end's meter, or the page's own capture. */
function meterSource(p: MicLevelMeterProps): "controlled" | "backend" | "capture" {
  if (typeof p.controlledLevel === "number") return "controlled";
  if (!isChromiumWebView(userAgent()) && typeof p.sourceId === "number") return "backend";
  return "capture";
}

/** Keeps a back-end meter running on `sourceId`, retrying failed starts; undoes all of it on cleanup. */
function runBackendMeter(sourceId: number, setLevel: (v: number) => void, setUnavailable: (v: boolean) => void) {
  const requestId = meterRequestId(sourceId);
  let live = true;
  let failures = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const subscriptions: Unlisten[] = [];

  // A refused start is one more failure: retried, and after UNAVAILABLE_AFTER the meter says why.
  const start = () => {
    api.startMicMeter(requestId, sourceId).catch(failed);
  };
  const failed = () => {
    if (!live) return;
    failures += 1;
    if (failures >= UNAVAILABLE_AFTER) setUnavailable(true);
    // One pending retry at a time: an error event and a rejected start of the same attempt share it.
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (live) start();
    }, retryDelayMs(failures));
  };

  setUnavailable(false);
  setLevel(0);
  const subscribe = (event: string, handler: (payload: unknown) => void) =>
    listen(event, (e) => {
      if (live) handler(e.payload);
    }).then(
      (stop) => (live ? subscriptions.push(stop) : stop()),
      () => undefined,
    );
  void Promise.all([
    subscribe(`mic-level:${requestId}`, (payload) => {
      failures = 0;
      setUnavailable(false);
      setLevel(rmsToLevel((payload as { rms?: unknown } | null)?.rms));
    }),
    subscribe(`mic-meter-error:${requestId}`, () => failed()),
  ]).then(() => {
    if (live) start();
  });

  return () => {
    live = false;
    if (timer) clearTimeout(timer);
    for (const stop of subscriptions.splice(0)) stop();
    // The shell ends a meter nobody reads on its own; a failed stop leaves nothing on the page.
    void ignoreBackgroundFailure(api.stopMicMeter(requestId));
  };
}

/** The media-device id to capture for this meter, or undefined for none. */
async function findDevice(sourceId: number | undefined, deviceId: string | undefined): Promise<string | undefined> {
  if (deviceId !== undefined) return deviceId;
  if (!isChromiumWebView(userAgent()) || sourceId === undefined) return undefined;
  const [sources, devices] = await Promise.all([
    api.listAudioSources(),
    navigator.mediaDevices.enumerateDevices(),
  ]);
  return matchDevice(sourceId, Array.isArray(sources) ? sources : [], devices);
}

/** Opens the device in the page and measures it once per animation frame; undoes all of it on cleanup. */
function runCapture(deviceId: string, setLevel: (v: number) => void, setUnavailable: (v: boolean) => void) {
  let live = true;
  let frame = 0;
  let stream: MediaStream | null = null;
  let context: AudioContext | null = null;

  const release = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    for (const t of stream?.getTracks() ?? []) t.stop();
    stream = null;
    if (context) void ignoreBackgroundFailure(context.close());
    context = null;
  };

  // No device for the page (refused, or gone): the dash, and with room the sentence that says why.
  const refused = () => {
    release();
    if (live) setUnavailable(true);
  };

  const audio: MediaTrackConstraints | boolean = deviceId === "" ? true : { deviceId: { exact: deviceId } };
  navigator.mediaDevices
    .getUserMedia({ audio, video: false })
    .then((s) => {
      stream = s;
      if (!live) return release();
      context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      context.createMediaStreamSource(s).connect(analyser);
      const samples = new Float32Array(analyser.fftSize);
      const tick = () => {
        if (!live) return;
        analyser.getFloatTimeDomainData(samples);
        setLevel(captureLevel(rootMeanSquare(samples)));
        frame = requestAnimationFrame(tick);
      };
      frame = requestAnimationFrame(tick);
    })
    .catch(refused);

  return () => {
    live = false;
    release();
  };
}

/** A thin bar showing how loud a microphone is. */
export function MicLevelMeter(props: MicLevelMeterProps) {
  const { sourceId, deviceId, width = 120, height = 6, controlledLevel } = props;
  const [level, setLevel] = useState(0);
  const [unavailable, setUnavailable] = useState(false);
  const [device, setDevice] = useState<string | undefined>(undefined);
  const source = meterSource(props);

  useEffect(() => {
    if (source !== "backend" || sourceId === undefined) return;
    return runBackendMeter(sourceId, setLevel, setUnavailable);
  }, [source, sourceId]);

  useEffect(() => {
    if (source !== "capture") return;
    let current = true;
    setDevice(undefined);
    findDevice(sourceId, deviceId).then(
      (d) => current && setDevice(d),
      () => current && setDevice(undefined),
    );
    return () => {
      current = false;
    };
  }, [source, sourceId, deviceId]);

  useEffect(() => {
    if (source !== "capture" || device === undefined) {
      setLevel(0);
      return;
    }
    setUnavailable(false);
    return runCapture(device, setLevel, setUnavailable);
  }, [source, device]);

  const controlled = source === "controlled";
  if (unavailable && !controlled) {
    return (
      <>
        <span className="mic-level-unavailable" title="Mic level unavailable">
          —
        </span>
        {props.explain && (
          <span className="meta mic-level-unavailable__hint" role="status">
            {UNAVAILABLE_HINT[source === "backend" ? "backend" : "capture"]}
          </span>
        )}
      </>
    );
  }
  const shown = controlled ? clamp01(controlledLevel!) : level;
  return (
    <span
      className="mic-level"
      role="meter"
      aria-label="Microphone level"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown * 100)}
      style={{ width, height, borderRadius: height / 2 }}
    >
      <span
        className="mic-level__fill"
        data-testid="mic-level-fill"
        style={{ width: `${shown * 100}%`, background: levelColor(shown), transition: "width 60ms linear" }}
      />
    </span>
  );
}

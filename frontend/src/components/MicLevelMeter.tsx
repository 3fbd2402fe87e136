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
  type MediaInput,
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
  refused:
    "No level: this browser did not let the page use the microphone. To see the level, allow the microphone for this page in the browser's site settings (the icon at the left of the address bar) — recordings do not need it, Tamsu captures the sound itself.",
  none: "No level: this browser finds no microphone to give the page — recordings do not need it, Tamsu captures the sound itself.",
  unmatched:
    "No level: this browser does not offer the page this microphone — recordings do not need it, Tamsu captures the sound itself.",
  backend: "No level: the sound server sends nothing from this microphone. Check that it is connected and not muted.",
} as const;

type Problem = keyof typeof UNAVAILABLE_HINT;
type CaptureProblem = Exclude<Problem, "backend">;

/** Why the browser gave the page no microphone: a refusal (asked before, or just now), else none to give. */
export function captureProblem(e: unknown): CaptureProblem {
  const name = e && typeof e === "object" && "name" in e ? String((e as { name: unknown }).name) : "";
  return name === "NotAllowedError" || name === "SecurityError" ? "refused" : "none";
}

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

/** What the meter captures: a media-device id ("" for the browser's own choice), or why it cannot. */
type Found = { device: string } | { problem: CaptureProblem };

/** Whether the browser names its microphones to the page: only once the page may use one. */
const namesShown = (devices: MediaInput[]) => devices.some((d) => d.kind === "audioinput" && d.label !== "");

/** The device to capture for this meter, or null where this host captures nothing in the page. The
 * match is by name, which the browser shows only once the page may use the microphone: without it
 * the permission is asked for first. */
async function findDevice(sourceId: number | undefined, deviceId: string | undefined): Promise<Found | null> {
  if (deviceId !== undefined) return { device: deviceId };
  if (!isChromiumWebView(userAgent()) || sourceId === undefined) return null;
  const media = navigator.mediaDevices;
  const [sources, listed] = await Promise.all([api.listAudioSources(), media.enumerateDevices()]);
  let devices: MediaInput[] = listed;
  if (!namesShown(devices)) {
    try {
      const asked = await media.getUserMedia({ audio: true, video: false });
      for (const t of asked.getTracks()) t.stop();
    } catch (e) {
      return { problem: captureProblem(e) };
    }
    devices = await media.enumerateDevices();
    // Allowed for this once, the names may stay hidden: the microphone the browser gave is the one.
    if (!namesShown(devices)) return { device: "" };
  }
  const found = matchDevice(sourceId, Array.isArray(sources) ? sources : [], devices);
  return found === undefined ? { problem: "unmatched" } : { device: found };
}

/** Opens the device in the page and measures it once per animation frame; undoes all of it on cleanup. */
function runCapture(deviceId: string, setLevel: (v: number) => void, setProblem: (p: CaptureProblem) => void) {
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
  const refused = (e: unknown) => {
    release();
    if (live) setProblem(captureProblem(e));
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
  const [problem, setProblem] = useState<Problem | null>(null);
  const [device, setDevice] = useState<string | undefined>(undefined);
  // Counts the browser's changes of the page's microphone permission: each one looks again.
  const [permission, setPermission] = useState(0);
  const source = meterSource(props);

  useEffect(() => {
    if (source !== "backend" || sourceId === undefined) return;
    return runBackendMeter(sourceId, setLevel, (v) => setProblem(v ? "backend" : null));
  }, [source, sourceId]);

  // The user may allow the microphone later (the site settings): the level then starts by itself.
  useEffect(() => {
    if (source !== "capture" || !navigator.permissions) return;
    let live = true;
    let status: PermissionStatus | null = null;
    const changed = () => setPermission((n) => n + 1);
    navigator.permissions.query({ name: "microphone" as PermissionName }).then(
      (s) => {
        if (!live) return;
        status = s;
        s.addEventListener("change", changed);
      },
      () => undefined,
    );
    return () => {
      live = false;
      status?.removeEventListener("change", changed);
    };
  }, [source]);

  useEffect(() => {
    if (source !== "capture") return;
    let current = true;
    setDevice(undefined);
    findDevice(sourceId, deviceId).then(
      (found) => {
        if (!current || found === null) return;
        if ("device" in found) setDevice(found.device);
        else setProblem(found.problem);
      },
      () => current && setDevice(undefined),
    );
    return () => {
      current = false;
    };
  }, [source, sourceId, deviceId, permission]);

  useEffect(() => {
    if (source !== "capture" || device === undefined) {
      setLevel(0);
      return;
    }
    setProblem(null);
    return runCapture(device, setLevel, setProblem);
  }, [source, device]);

  const controlled = source === "controlled";
  if (problem && !controlled) {
    return (
      <>
        <span className="mic-level-unavailable" title="Mic level unavailable">
          —
        </span>
        {props.explain && (
          <span className="meta mic-level-unavailable__hint" role="status">
            {UNAVAILABLE_HINT[problem]}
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

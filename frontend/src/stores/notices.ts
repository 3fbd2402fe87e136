// The notice stack's list: one notice per id, replaced in place, with a dismissal timer per id.
import { errorText } from "../api/format";

export type Severity = "working" | "done" | "warning" | "error" | "info";
export interface NoticeAction {
  label: string;
  onClick: () => void;
  primary?: boolean;
}
export interface Notice {
  id: string;
  severity: Severity;
  title: string;
  body?: string;
  timings?: string;
  progress?: number;
  actions?: NoticeAction[];
  onClick?: () => void;
  autoDismissMs?: number;
}

let notices: Notice[] = [];
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<(n: Notice[]) => void>();

function tell() {
  for (const l of [...listeners]) l(notices);
}

function setTimer(n: Notice) {
  const old = timers.get(n.id);
  if (old) clearTimeout(old);
  timers.delete(n.id);
  if (n.severity === "working") return;
  if (typeof n.autoDismissMs === "number" && n.autoDismissMs > 0) {
    timers.set(
      n.id,
      setTimeout(() => dismissNotice(n.id), n.autoDismissMs),
    );
  }
}

export function showNotice(n: Notice) {
  const i = notices.findIndex((x) => x.id === n.id);
  notices = i >= 0 ? notices.map((x, j) => (j === i ? n : x)) : [...notices, n];
  setTimer(n);
  tell();
}

export function dismissNotice(id: string) {
  if (!notices.some((n) => n.id === id)) return;
  notices = notices.filter((n) => n.id !== id);
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.delete(id);
  tell();
}

/** Tells the user that an action of theirs failed, and why: "Could not WHAT" over the error's text. */
export function noticeActionFailed(what: string, e: unknown) {
  showNotice({ id: `failed:${what}`, severity: "error", title: `Could not ${what}`, body: errorText(e) });
}

/** Runs a user's action without waiting on it; a failure becomes a notice that says why. */
export function userAction(what: string, action: Promise<unknown>): void {
  void action.catch((e) => noticeActionFailed(what, e));
}

export function currentNotices(): Notice[] {
  return notices;
}

export function subscribeNotices(l: (n: Notice[]) => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export interface AudioWarning {
  kind: string;
  to?: string;
  id?: string;
  track?: string;
}

/** The notice an audio warning shows, or null for a kind without one. */
export function audioWarningNotice(w: AudioWarning): Notice | null {
  switch (w.kind) {
    case "mic-failed-over":
      return { id: "audio-mic-failover", severity: "warning", title: "Microphone switched", body: `Your mic disappeared; recording continues on “${w.to ?? ""}”.` };
    case "mic-muted-externally":
      return { id: "audio-mic-muted", severity: "warning", title: "Mic muted outside Tamsu", body: "Your microphone was muted in the system mixer. Unmute it to keep recording your voice." };
    case "mic-very-quiet":
      return { id: "audio-mic-very-quiet", severity: "info", title: "Mic level is very low", body: "Check your system input volume — another app may have lowered it. Tamsu is still recording.", autoDismissMs: 12000 };
    case "mic-retrying":
      return { id: "audio-mic-retrying", severity: "warning", title: "Your mic isn’t producing audio", body: "Another app may be holding the microphone. Tamsu will keep retrying and resumes recording your voice automatically when the mic is released." };
    case "mic-dead-air":
      return { id: "audio-mic-retrying", severity: "warning", title: "Microphone appears silent", body: "Your mic hasn’t produced audible signal for two minutes. Tamsu is rebuilding it — check your input device if this persists." };
    case "mic-held-by-call":
      return { id: "audio-mic-retrying", severity: "info", title: "Another app is using your microphone", body: "Your mic is delivering silence while another app has it. Recording resumes automatically once it is released." };
    case "mic-recovered":
      return { id: "audio-mic-retrying", severity: "done", title: "Mic recovered", body: "Your microphone is recording again.", autoDismissMs: 5000 };
    case "system-audio-lost":
      return { id: "audio-system-lost", severity: "warning", title: "System audio capture stopped", body: "The other side’s audio isn’t being captured. Your mic keeps recording." };
    case "system-audio-recovered":
      return { id: "audio-system-lost", severity: "done", title: "System audio is back", body: "System audio capture and echo cancellation resumed.", autoDismissMs: 5000 };
    case "reconnect-failed":
      return {
        id: `audio-reconnect-${w.track ?? ""}`,
        severity: "error",
        title: w.track === "System" ? "System audio capture stopped" : "Mic capture stopped",
        body: "Reconnecting failed repeatedly. Pause and resume the recording, or pick a device in the mic selector.",
      };
    case "disk-full":
      return { id: "audio-disk-full", severity: "error", title: "The disk is full", body: "Recording stopped because the disk is full. Everything recorded until then is kept — free some space before recording again." };
    default:
      return null;
  }
}

/** A peak the capture counts as heard (above 7 of 32768), and how long it must have heard none before
 * the mic is "very low" (its quiet window). */
export const AUDIBLE_PEAK = 7 / 32768;
export const QUIET_WINDOW_MS = 10_000;

/** The microphone notice rules of the main window, around the "trouble already reported" flag. */
export class MicNoticeRules {
  retrying = false;
  /** When the live level last showed the mic heard; null before any such level. */
  private heardAt: number | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  /** A live "recording:mic-level" peak (0 to 1). The very-low notice speaks of the level now: a heard
   * level withdraws it. */
  micLevel(peak: unknown) {
    if (typeof peak !== "number" || !(peak > AUDIBLE_PEAK)) return;
    this.heardAt = this.now();
    dismissNotice("audio-mic-very-quiet");
  }

  /** The warning arrives after the capture's own quiet window; levels heard within that window mean the
   * notice is late (speech ended moments ago), not that the mic is low. */
  private quietNow(): boolean {
    return this.heardAt === null || this.now() - this.heardAt >= QUIET_WINDOW_MS;
  }

  micSilent() {
    if (this.retrying) return;
    showNotice({
      id: "mic-silent",
      severity: "warning",
      title: "Your mic isn’t being recorded",
      body: "No microphone signal detected. Another app may be using the mic. Stop and restart this recording — or start Tamsu before joining the call.",
    });
  }

  audioWarning(w: AudioWarning) {
    if (w.kind === "mic-retrying" || w.kind === "mic-dead-air" || w.kind === "mic-held-by-call") {
      this.retrying = true;
      dismissNotice("mic-silent");
    } else if (w.kind === "mic-recovered") {
      this.retrying = false;
      dismissNotice("mic-silent");
    }
    if (w.kind === "mic-very-quiet" && !this.quietNow()) return;
    const n = audioWarningNotice(w);
    if (n) showNotice(n);
  }

  /** The recording paused, stopped or went away. */
  recordingIdle() {
    this.retrying = false;
    this.heardAt = null;
    for (const id of ["mic-silent", "audio-mic-very-quiet", "audio-mic-retrying", "audio-system-lost"]) dismissNotice(id);
  }
}

// What becomes of a failed call that no one waits on: a user's own action says why it failed; a
// background step is let go on purpose, by name, never by a bare catch.
import { errorText } from "./format";

/**
 * A background refresh, clean-up or report whose failure leaves the user nothing to do: the next
 * refresh repairs it, or the page loses nothing by it. Answers `fallback` in place of the failure.
 */
export function ignoreBackgroundFailure<T>(p: Promise<T>): Promise<T | undefined>;
export function ignoreBackgroundFailure<T, F>(p: Promise<T>, fallback: F): Promise<T | F>;
export function ignoreBackgroundFailure<T, F>(p: Promise<T>, fallback?: F): Promise<T | F | undefined> {
  return p.catch(() => fallback);
}

/** The line that tells why a user's action failed: "Could not stop the recording: …". */
export const failureLine = (what: string, e: unknown) => `Could not ${what}: ${errorText(e)}`;

/** Whether a failure is the recorder's "no recording is in progress": one that ended already. */
export const isNotRecording = (e: unknown) => !!e && typeof e === "object" && "kind" in e && e.kind === "NotRecording";

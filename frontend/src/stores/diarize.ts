// One speaker grouping per meeting at a time; the root's notices follow the page events around it.
import { api } from "../api/client";
import type { DiarizeAnswer } from "../api/answers";

const running = new Map<string, Promise<DiarizeAnswer>>();

/** Whether a grouping of this meeting is in flight from this page. */
export const diarizeRunning = (sessionId: string) => running.has(sessionId);

export function diarizeOnce(
  sessionId: string,
  title?: string | null,
  expectedSpeakers?: number | null,
  track?: "others" | "mic" | "both" | null,
): Promise<DiarizeAnswer> {
  const existing = running.get(sessionId);
  if (existing) return existing;
  const started = performance.now();
  const elapsed = () => (performance.now() - started) / 1000;
  window.dispatchEvent(new CustomEvent("tamsu:diarize-start", { detail: { sessionId, title: title ?? null } }));
  const call = api
    .diarizeSession(sessionId, expectedSpeakers ?? null, track ?? null)
    .then(
      (result) => {
        window.dispatchEvent(new CustomEvent("tamsu:diarize-done", { detail: { sessionId, ok: true, result, elapsed_s: elapsed() } }));
        return result;
      },
      (e) => {
        const error = e && typeof e === "object" && "message" in e ? String(e.message) : String(e);
        window.dispatchEvent(new CustomEvent("tamsu:diarize-done", { detail: { sessionId, ok: false, error, elapsed_s: elapsed() } }));
        throw e;
      },
    )
    .finally(() => running.delete(sessionId));
  running.set(sessionId, call);
  return call;
}

// Text functions and rules of the Recordings section.
import type { SpeechLevel } from "../api/answers";

export type { SpeechLevel } from "../api/answers";

export const NO_LEVEL = "No data yet for this microphone — it learns automatically from meetings, or calibrate below.";

/** Where a level comes from, as the level line ends; "" for a source it does not name. */
export function levelOrigin(e: Pick<SpeechLevel, "source" | "samples">): string {
  if (e.source === "override") return "manual override";
  if (e.source === "calibration") return "calibrated";
  if (e.source === "learned") return `learned from ${e.samples} ${e.samples === 1 ? "meeting" : "meetings"}`;
  return "";
}

export const dbfsText = (v: number): string => `${v.toFixed(1)} dBFS`;

/** The value a newly ticked manual override starts at: the level in use to one decimal, else −20. */
export function overrideStart(e: Pick<SpeechLevel, "effective_dbfs"> | undefined): number {
  const v = e?.effective_dbfs;
  return typeof v === "number" && Number.isFinite(v) ? Math.round(v * 10) / 10 : -20;
}

/** The provider select's options: the configured kinds, and the current default even when it no longer is. */
export function providerChoices(configured: string[], current: string | null): string[] {
  return current && !configured.includes(current) ? [...configured, current] : configured;
}

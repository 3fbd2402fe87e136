// The About section's texts and the product's outside addresses (placeholders until packaging sets them).
import type { UpdateAnswer } from "../api/answers";

export const WEBSITE_URL = "https://tamsu.invalid/";
export const SOURCE_URL = "https://source.tamsu.invalid/tamsu";
export const LICENSES_URL = "https://tamsu.invalid/licenses";
export const CC_BY_URL = "https://creativecommons.invalid/licenses/by/4.0/";
export const WHISPER_GGML_URL = "https://models.tamsu.invalid/whisper-ggml";
export const WESPEAKER_URL = "https://models.tamsu.invalid/wespeaker-resnet34";

export type { UpdateAnswer } from "../api/answers";

/** The message box of an update check. */
export function updateMessage(u: UpdateAnswer): { title: string; body: string } {
  if (!u.update_available) return { title: "Tamsu is up to date", body: `You are on ${u.current}, the newest release.` };
  const notes = u.notes && u.notes.trim() !== "" ? `\n\n${u.notes}` : "";
  return { title: `Version ${u.latest} is available`, body: `You are on ${u.current}. Download the new version from ${u.url ?? WEBSITE_URL}.${notes}` };
}

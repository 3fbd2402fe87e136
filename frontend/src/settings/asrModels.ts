// The transcription model catalog as the settings show it: groups, row lines, download progress and
// the texts of the confirmations and failures.
import { errorText, formatBytes } from "../api/format";
import type { AsrModelRow } from "../api/answers";

export type { AsrModelRow } from "../api/answers";

export const ASR_ENGINE_LABELS: Record<string, string> = {
  speechanalyzer: "Apple Speech — built into macOS",
  parakeet: "Parakeet — fast on-device English",
  whisper: "Whisper — multilingual, larger models available",
};
const ENGINE_ORDER = Object.keys(ASR_ENGINE_LABELS);

export interface ModelGroup {
  engine: string;
  heading: string;
  rows: AsrModelRow[];
}

/** The known engines in their order, then any other engine in order of first appearance. */
export function groupModels(rows: AsrModelRow[]): ModelGroup[] {
  const engines = [...ENGINE_ORDER.filter((e) => rows.some((r) => r.engine === e))];
  for (const r of rows) if (!engines.includes(r.engine)) engines.push(r.engine);
  return engines.map((engine) => ({ engine, heading: ASR_ENGINE_LABELS[engine] ?? engine, rows: rows.filter((r) => r.engine === engine) }));
}

/** "ad-" + model id + "-" + seven random base-36 characters. */
export function downloadRequestId(id: string, random: () => number = Math.random): string {
  let tail = "";
  while (tail.length < 7) tail += Math.floor(random() * 36).toString(36);
  return `ad-${id}-${tail}`;
}

export interface DownloadProgress {
  request_id?: string;
  downloaded?: number;
  total?: number | null;
}

/** The share done for this request, or null for another request or an unknown size. */
export function progressFor(p: DownloadProgress, requestId: string | undefined): number | null {
  if (!requestId || p.request_id !== requestId) return null;
  if (typeof p.total !== "number" || p.total === 0 || typeof p.downloaded !== "number") return null;
  return p.downloaded / p.total;
}

/** The percentage once bytes have arrived, else "downloading…". */
export const progressText = (progress: number) => (progress > 0 ? `${Math.round(progress * 100)}%` : "downloading…");

/** "multilingual" or "English", the size when known, and the licence. */
export function rowLine(r: AsrModelRow): string {
  let line = r.multilingual ? "multilingual" : "English";
  if (r.bytes > 0) line += ` · ${formatBytes(r.bytes)}`;
  if (r.license) line += ` · ${r.license}`;
  return line;
}

/** How to install a model whose download this build cannot offer: no digest of it has been published,
 * and the back end installs no downloaded file it cannot check. Null for a downloadable model. */
export function handInstallText(r: AsrModelRow): string | null {
  if (r.engine !== "parakeet") return null;
  return `No checked download is available. To install it by hand, put its folder ${r.id}/ in models/parakeet/ of your profile, or in the folder named by TAMSU_PARAKEET_MODEL_DIR.`;
}

export function deleteConfirmBody(r: AsrModelRow): string {
  if (r.bundled_floor) return "Removes the downloaded copy; the built-in copy stays available.";
  if (r.active) return "Removes the downloaded model; transcription falls back to the default. You can re-download it later.";
  return "Removes the downloaded model. You can re-download it later.";
}

export const downloadFailureText = (display: string, e: unknown) =>
  `Download of ${display} didn't finish (${errorText(e)}). Check your internet connection and free disk space, then retry.`;

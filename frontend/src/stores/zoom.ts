// The main window's text size: stored as ui_zoom, applied to the web view, changed with Ctrl and = - 0.
import { invoke, windowLabel } from "../api/bridge";
import { api } from "../api/client";

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2.0;
const STEP = 0.1;

let zoom = 1.0;
let started = false;
const listeners = new Set<(z: number) => void>();

export function normalizeZoom(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return 1.0;
  // Halves go up; the epsilon absorbs binary fractions such as 1.05 = 1.04999...
  const tenths = Math.floor(v * 10 + 0.5 + 1e-9);
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, tenths / 10));
}

export function stepZoom(v: number, dir: "in" | "out" | "reset"): number {
  if (dir === "reset") return 1.0;
  const base = normalizeZoom(v);
  return normalizeZoom(dir === "in" ? base + STEP : base - STEP);
}

async function applyZoom(v: number) {
  try {
    await invoke("plugin:webview|set_webview_zoom", { label: windowLabel(), value: v });
  } catch (e) {
    console.error("applyZoom: setZoom failed (check webview zoom capability):", e);
  }
}

function tell() {
  for (const l of [...listeners]) l(zoom);
}

export function currentZoom(): number {
  return zoom;
}

export async function setZoom(v: number): Promise<void> {
  zoom = normalizeZoom(v);
  tell();
  await applyZoom(zoom);
  try {
    const a = await api.machineSettings();
    await api.updateMachineSettings({ ...a.settings, ui_zoom: zoom });
  } catch {
    // The value stays applied until the page reloads.
  }
}

export function subscribeZoom(l: (z: number) => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

/** The text-size direction of a key press, or null for keys that are not text-size keys. */
export function zoomKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">, mac: boolean): "in" | "out" | "reset" | null {
  if (!(mac ? e.metaKey : e.ctrlKey)) return null;
  if (e.key === "=" || e.key === "+") return "in";
  if (e.key === "-" || e.key === "_") return "out";
  if (e.key === "0") return "reset";
  return null;
}

export async function initZoom(): Promise<void> {
  if (started) return;
  started = true;
  const mac = /mac/i.test(navigator.platform) || /mac/i.test(navigator.userAgent);
  window.addEventListener("keydown", (e) => {
    const dir = zoomKey(e, mac);
    if (!dir) return;
    e.preventDefault();
    void setZoom(stepZoom(currentZoom(), dir));
  });
  let stored: unknown = 1.0;
  try {
    const a = await api.machineSettings();
    stored = a?.settings?.ui_zoom ?? 1.0;
  } catch {
    stored = 1.0;
  }
  zoom = normalizeZoom(stored);
  await applyZoom(zoom);
  tell();
}

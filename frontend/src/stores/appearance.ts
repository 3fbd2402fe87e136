// Light, dark or following the system, in every window; the main window broadcasts a change.
import { emit, invoke, listen } from "../api/bridge";
import { api } from "../api/client";
import { ignoreBackgroundFailure } from "../api/failures";

export type AppearanceMode = "light" | "dark" | "system" | string;

let mode: AppearanceMode = "system";
let watching = false;
const MEDIA = "(prefers-color-scheme: dark)";

function setThemeAttr(dark: boolean) {
  document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
}

async function systemDark(): Promise<boolean> {
  try {
    const t = await invoke("plugin:window|theme");
    if (t === "dark") return true;
    if (t === "light") return false;
  } catch {
    // Falls through to the media query.
  }
  return typeof window.matchMedia === "function" && window.matchMedia(MEDIA).matches;
}

export async function applyAppearance(next: AppearanceMode): Promise<void> {
  mode = next;
  const dark = next === "dark" ? true : next === "system" ? await systemDark() : false;
  if (mode !== next) return;  // a newer mode arrived meanwhile
  setThemeAttr(dark);
  try {
    await invoke("plugin:window|set_theme", { value: next === "system" ? null : dark ? "dark" : "light" });
  } catch {
    // The page's own attribute already shows the theme.
  }
  if (!watching) {
    watching = true;
    if (typeof window.matchMedia === "function") {
      window.matchMedia(MEDIA).addEventListener?.("change", (e) => {
        if (mode === "system") setThemeAttr(e.matches);
      });
    }
  }
}

export async function setAppearance(next: AppearanceMode): Promise<void> {
  await applyAppearance(next);
  // The other windows take the appearance from the settings when they next open.
  await ignoreBackgroundFailure(emit("appearance:changed", next));
}

export async function initAppearance(): Promise<void> {
  // A window that misses the change keeps its appearance until it opens again.
  await ignoreBackgroundFailure(listen<string>("appearance:changed", (e) => void applyAppearance(e.payload)));
  let initial: AppearanceMode = "system";
  try {
    const a = await api.machineSettings();
    initial = a?.settings?.appearance ?? "system";
  } catch {
    initial = "system";
  }
  await applyAppearance(initial);
}

export function currentAppearance(): AppearanceMode {
  return mode;
}

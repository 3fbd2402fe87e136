// The user's theme file, applied after the built-in sheet (main window only).
import { api } from "../api/client";
import { messageOf } from "../api/format";

function element(): HTMLStyleElement {
  let el = document.getElementById("profile-theme") as HTMLStyleElement | null;
  if (!el) {
    el = document.createElement("style");
    el.id = "profile-theme";
    document.head.appendChild(el);
  }
  return el;
}

/** Applies the named theme; answers the error text when it cannot be read. */
export async function applyProfileTheme(name: string | null | undefined): Promise<string | undefined> {
  const el = element();
  if (!name) {
    el.textContent = "";
    return undefined;
  }
  try {
    el.textContent = await api.readCssTheme(name);
    return undefined;
  } catch (e) {
    el.textContent = "";
    return messageOf(e);
  }
}

export async function initProfileTheme(): Promise<void> {
  try {
    const a = await api.machineSettings();
    await applyProfileTheme(a?.settings?.css_theme ?? null);
  } catch {
    // Built-in look.
  }
}

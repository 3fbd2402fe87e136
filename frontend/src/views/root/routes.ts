export type Route =
  | { name: "library"; sessionId?: string; focus?: string | { tab?: string; query?: string | null; seekMs?: number | null } }
  | { name: "recording"; eventSeed?: unknown }
  | { name: "calendar" }
  | { name: "search"; query?: string }
  | { name: "history" }
  | { name: "workflows" }
  | { name: "analyzer" }
  | { name: "settings"; section?: string }
  | { name: "wizard" };

// The product's web pages; placeholders until the project has its own site (set them when packaging).
export const HELP_URL = "https://help.tamsu.invalid/";
export const RELEASE_NOTES_URL = "https://updates.tamsu.invalid/releases";

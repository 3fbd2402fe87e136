export type Route =
  | { name: "library"; sessionId?: string; focus?: string }
  | { name: "recording"; eventSeed?: unknown }
  | { name: "calendar" }
  | { name: "search"; query?: string }
  | { name: "history" }
  | { name: "workflows" }
  | { name: "analyzer" }
  | { name: "settings"; section?: string }
  | { name: "wizard" };

export const HELP_URL = "https://tamsu.app/help";
export const RELEASE_NOTES_URL = "https://tamsu.app/releases";
export const API_KEY_HELP_URL = "https://tamsu.app/help/api-keys";

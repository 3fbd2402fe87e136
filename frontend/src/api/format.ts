// Text the user reads: error sentences, durations, sizes and provider names.

export function errorText(e: unknown): string {
  if (e && typeof e === "object") {
    const friendly = "friendly" in e ? e.friendly : undefined;
    const code = "code" in e ? e.code : undefined;
    if (typeof friendly === "string" && friendly !== "") {
      return typeof code === "string" && code !== "" ? `${friendly} (${code})` : friendly;
    }
  }
  return messageOf(e);
}

/** An error value's own message (its text when it has none). */
export function messageOf(e: unknown): string {
  const m = e && typeof e === "object" && "message" in e ? e.message : undefined;
  return m !== undefined && m !== null ? String(m) : String(e);
}

/** The cause a failure's detail gives, without its kind's words: a webhook or the update server
 * failing is told as what it is, not as the AI provider's request. */
export function failureCause(e: unknown): string {
  let cause = "";
  if (e && typeof e === "object" && "message" in e) cause = String(e.message ?? "");
  else if (e !== null && e !== undefined) cause = String(e);
  return cause.replace(/^(provider|io|config|recording|transcript): /, "").trim();
}

const usable = (s: unknown): s is number => typeof s === "number" && Number.isFinite(s) && s > 0;
const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(seconds?: number | null): string {
  if (!usable(seconds)) return "—";
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** Whole seconds as HH:MM:SS; anything not a positive number reads 00:00:00. */
export function formatHms(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

export function formatMinutes(seconds?: number | null): string {
  if (!usable(seconds)) return "—";
  const minutes = Math.max(1, Math.round(seconds / 60));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m}m`;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

export function formatBytes(bytes?: number | null): string {
  if (!usable(bytes)) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v: number = bytes;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  if (u === 0) return `${v} B`;
  return `${v < 10 ? v.toFixed(1) : Math.round(v).toString()} ${units[u]}`;
}

const PROVIDER_NAMES: Record<string, string> = {
  groq: "Groq",
  openai: "OpenAI",
  anthropic: "Anthropic",
  lm_studio: "LM Studio",
  ollama: "Ollama",
  tamsu_gateway: "Tamsu Cloud (Internal use only)",
};

export function providerDisplayName(id: string): string {
  return PROVIDER_NAMES[id] ?? id;
}

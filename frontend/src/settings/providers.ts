// The AI provider kinds the settings configure: their defaults and the rows the page shows.
import type { ProviderKind, ProviderRow } from "../api/answers";

export type { ProviderRow } from "../api/answers";

export interface ProviderDefault {
  model: string;
  baseUrl: string | null;
  needsKey: boolean;
}

// The values the provider clients fall back to; a flow compares them with the back end's.
export const PROVIDER_DEFAULTS: Record<string, ProviderDefault> = {
  groq: { model: "llama-3.3-70b-versatile", baseUrl: "https://api.groq.com/openai/v1", needsKey: true },
  openai: { model: "gpt-4o-mini", baseUrl: "https://api.openai.com/v1", needsKey: true },
  anthropic: { model: "claude-sonnet-4-6", baseUrl: "https://api.anthropic.com/v1", needsKey: true },
  lm_studio: { model: "local-model", baseUrl: "http://127.0.0.1:1234/v1", needsKey: false },
  ollama: { model: "llama3.1", baseUrl: "http://127.0.0.1:11434/v1", needsKey: false },
};

export const PROVIDER_ORDER: string[] = ["groq", "openai", "anthropic", "lm_studio", "ollama"] satisfies ProviderKind[];
export const GATEWAY = "tamsu_gateway" satisfies ProviderKind;
const KINDS: readonly string[] = [...PROVIDER_ORDER, GATEWAY];

/** NAME as the kind the back end stores; a name it does not know is refused here, as it would be there. */
export function providerKind(name: string): ProviderKind {
  if (!KINDS.includes(name)) throw new Error(`unknown provider ${name}`);
  return name as ProviderKind;
}

export function providerDefault(kind: string): ProviderDefault {
  return PROVIDER_DEFAULTS[kind] ?? { model: "", baseUrl: null, needsKey: false };
}

export function isProviderConfigured(row: ProviderRow): boolean {
  if (row.name === GATEWAY) return true;
  return row.has_key || (!providerDefault(row.name).needsKey && !!row.model);
}

function asRow(v: unknown): ProviderRow | null {
  if (!v || typeof v !== "object" || !("name" in v) || typeof v.name !== "string") return null;
  const text = (x: unknown) => (typeof x === "string" ? x : null);
  const r: Record<string, unknown> = { ...v };
  return { name: v.name, has_key: r.has_key === true, model: text(r.model), base_url: text(r.base_url) };
}

/** The five known kinds in their order (blank when not answered), then the other answered kinds. */
export function providerRows(answer: unknown): ProviderRow[] {
  const rows = (Array.isArray(answer) ? answer : []).map(asRow).filter((r): r is ProviderRow => r !== null);
  const known = PROVIDER_ORDER.map((name) => rows.find((r) => r.name === name) ?? { name, has_key: false, model: null, base_url: null });
  return [...known, ...rows.filter((r) => !PROVIDER_ORDER.includes(r.name))];
}

/** The model chosen after a listing: the stored one when listed, else the first listed, else the stored one. */
export function preselectModel(listed: string[], stored: string | null): string {
  if (stored && listed.includes(stored)) return stored;
  return listed[0] ?? stored ?? "";
}

/** The model select's options: the listing, plus the chosen model marked "(custom)" when it is not listed. */
export function modelOptions(listed: string[], chosen: string): Array<{ value: string; label: string }> {
  const opts = listed.map((m) => ({ value: m, label: m }));
  return chosen !== "" && !listed.includes(chosen) ? [...opts, { value: chosen, label: `${chosen} (custom)` }] : opts;
}

/** The model chosen when the custom field is cleared. */
export function clearedCustom(listed: string[], stored: string | null): string {
  return stored && listed.includes(stored) ? stored : (listed[0] ?? "");
}

// Outbound destinations as the vault lists them, and the editor's save request. Secrets are write-only:
// nothing here ever holds a stored token or header value, only what the user typed into the open editor.
import type { Payloads, Destination } from "../api/answers";
import type { AuthRequest, IntegrationSaveRequest as SaveRequest } from "../api/commands";

export type { Payloads, Destination } from "../api/answers";

export type AuthChoice = "keep" | "none" | "header" | "bearer";

export interface EditorFields {
  name: string;
  url: string;
  enabled: boolean;
  auth: AuthChoice;
  headerName: string;
  headerValue: string;
  token: string;
  payloads: Payloads;
}

export type { AuthRequest, IntegrationSaveRequest as SaveRequest } from "../api/commands";

/** The set flags among summary, notes and transcript, or "nothing". */
export function payloadSummary(p: Payloads): string {
  const set = (["summary", "notes", "transcript"] as const).filter((k) => p?.[k]);
  return set.length ? set.join(", ") : "nothing";
}

/** "webhook · URL · auth: bearer · sends: summary, transcript". */
export function metaLine(d: Destination): string {
  const auth = d.auth_kind === "header" ? `header ${d.auth_header_name ?? ""}` : d.auth_kind;
  return `${d.kind} · ${d.webhook_url ?? "no URL"} · auth: ${auth} · sends: ${payloadSummary(d.payloads)}`;
}

/** The editor's starting fields: the destination's, or a new one's defaults. Secret fields start empty. */
export function editorStart(d?: Destination): EditorFields {
  return {
    name: d?.name ?? "",
    url: d?.webhook_url ?? "",
    enabled: d ? d.enabled : true,
    auth: d ? "keep" : "none",
    headerName: d?.auth_header_name ?? "",
    headerValue: "",
    token: "",
    payloads: d ? { ...d.payloads } : { summary: true, notes: false, transcript: false },
  };
}

export const canSave = (f: EditorFields, saving: boolean) => !saving && f.name.trim() !== "" && f.url.trim() !== "";

function authRequest(f: EditorFields): AuthRequest {
  if (f.auth === "keep") return { type: "keep" };
  if (f.auth === "header") return { type: "header", name: f.headerName, value: f.headerValue };
  if (f.auth === "bearer") return { type: "bearer", token: f.token };
  return { type: "none" };
}

/** The `req` of `upsert_integration`: name and URL as typed; only the chosen kind of secret is sent. */
export function saveRequest(f: EditorFields, d?: Destination): SaveRequest {
  return { id: d?.id ?? null, name: f.name, enabled: f.enabled, webhook_url: f.url, auth: authRequest(f), payloads: { ...f.payloads } };
}

// Whether a summary provider is usable.
import { summaryProviderStatus } from "../api/client";

export interface ProviderStatus {
  configured: boolean;
  state: string;
  provider: string | null;
  hint: string | null;
}

export const LOADING_STATUS: ProviderStatus = { configured: false, state: "loading", provider: null, hint: null };
let status: ProviderStatus | null = null;
const listeners = new Set<(s: ProviderStatus) => void>();

export async function refreshProviderStatus(): Promise<void> {
  let next: ProviderStatus;
  try {
    const a = await summaryProviderStatus();
    next = { configured: a.state === "Configured", state: a.state, provider: a.provider ?? null, hint: a.hint ?? null };
  } catch {
    next = { configured: false, state: "VaultLocked", provider: null, hint: null };
  }
  status = next;
  for (const l of [...listeners]) l(next);
}

export function readProviderStatus(listener: (s: ProviderStatus) => void): { current: ProviderStatus; remove: () => void } {
  listeners.add(listener);
  if (status === null) void refreshProviderStatus();
  return { current: status ?? LOADING_STATUS, remove: () => listeners.delete(listener) };
}

export function providerNeedsSetup(s: ProviderStatus | null | undefined): boolean {
  return !!s && (s.state === "Missing" || s.state === "Unreachable" || s.state === "None");
}

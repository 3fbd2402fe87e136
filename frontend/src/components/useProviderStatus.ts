// The provider status for views that gate AI features on it.
import { useEffect, useState } from "react";
import { LOADING_STATUS, readProviderStatus, refreshProviderStatus, type ProviderStatus } from "../stores/providerStatus";

export function useProviderStatus(): ProviderStatus {
  const [s, setS] = useState<ProviderStatus>(LOADING_STATUS);
  useEffect(() => {
    const r = readProviderStatus(setS);
    setS(r.current);
    return r.remove;
  }, []);
  return s;
}

/** Whether the provider is configured, reading it first when it was not read yet. */
export async function providerReady(s: ProviderStatus): Promise<boolean> {
  if (s.state !== "loading") return s.configured;
  await refreshProviderStatus();
  const r = readProviderStatus(() => undefined);
  r.remove();
  return r.current.configured;
}

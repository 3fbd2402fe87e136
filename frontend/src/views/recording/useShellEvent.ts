// Listens to a back-end event while mounted (and enabled); the latest handler gets each payload.
import { useEffect, useRef } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";

export function useShellEvent<T>(event: string, handler: (payload: T) => void, enabled = true) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let active = true;
    const stop = listen<T>(event, (e) => {
      if (active) latest.current(e.payload);
    });
    return () => {
      active = false;
      unlistenWhenReady(stop);
    };
  }, [event, enabled]);
}

// Whether the page is visible, and a timer that runs only while it is.
import { useEffect, useRef } from "react";

export function pageVisible(): boolean {
  return document.visibilityState !== "hidden";
}

/** Calls `fn` each time the page becomes visible again; answers the remover. */
export function onBecameVisible(fn: () => void): () => void {
  const h = () => {
    if (pageVisible()) fn();
  };
  document.addEventListener("visibilitychange", h);
  return () => document.removeEventListener("visibilitychange", h);
}

/**
 * Calls the latest `callback` every `ms` while `enabled` and the page is visible. The first call comes
 * one interval after the timer starts; hiding the page stops it and showing it starts it afresh.
 */
export function startVisibleInterval(callback: () => void, ms: number): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const sync = () => {
    if (pageVisible() && timer === null) timer = setInterval(callback, ms);
    else if (!pageVisible() && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  document.addEventListener("visibilitychange", sync);
  sync();
  return () => {
    document.removeEventListener("visibilitychange", sync);
    if (timer !== null) clearInterval(timer);
  };
}

export function useVisibleInterval(callback: () => void, ms: number, enabled = true) {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    if (!enabled) return;
    return startVisibleInterval(() => latest.current(), ms);
  }, [ms, enabled]);
}

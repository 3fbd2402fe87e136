// The root's lists of re-grouping runs, kept from the page events "tamsu:diarize-start" and
// "tamsu:diarize-done" that surround `diarize_session`.
import { useEffect, useRef, useState } from "react";
import {
  RECENT_SWEEP_MS,
  diarizeFinished,
  diarizeStarted,
  dropOldDiarized,
  type DiarizedEntry,
  type DiarizingEntry,
} from "./noticeRules";

export function useDiarizeLists() {
  const [lists, setLists] = useState<{ diarizing: DiarizingEntry[]; recent: DiarizedEntry[] }>({ diarizing: [], recent: [] });
  const sweeps = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const onStart = (e: Event) => {
      const d = (e as CustomEvent<{ sessionId?: unknown; title?: unknown }>).detail;
      if (!d || typeof d.sessionId !== "string") return;
      const entry = { sessionId: d.sessionId, title: typeof d.title === "string" ? d.title : undefined };
      setLists((l) => ({ ...l, diarizing: diarizeStarted(l.diarizing, entry) }));
    };
    const onDone = (e: Event) => {
      const d = (e as CustomEvent<{ sessionId?: unknown; ok?: unknown }>).detail;
      if (!d || typeof d.sessionId !== "string") return;
      const done = { sessionId: d.sessionId, ok: d.ok === true };
      setLists((l) => diarizeFinished(l.diarizing, l.recent, done, Date.now()));
    };
    window.addEventListener("tamsu:diarize-start", onStart);
    window.addEventListener("tamsu:diarize-done", onDone);
    const timers = sweeps.current;
    return () => {
      window.removeEventListener("tamsu:diarize-start", onStart);
      window.removeEventListener("tamsu:diarize-done", onDone);
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);

  // Every change that leaves entries schedules a sweep; sweeps are not restarted, so old entries go on time.
  useEffect(() => {
    if (lists.recent.length === 0) return;
    const t = setTimeout(() => {
      sweeps.current.delete(t);
      setLists((l) => {
        const recent = dropOldDiarized(l.recent, Date.now());
        return recent.length === l.recent.length ? l : { ...l, recent };
      });
    }, RECENT_SWEEP_MS);
    sweeps.current.add(t);
  }, [lists.recent]);

  return lists;
}

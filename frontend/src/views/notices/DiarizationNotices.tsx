import { useEffect, useRef } from "react";
import { dismissNotice, showNotice } from "../../stores/notices";
import { diarizedNotice, diarizingNotice, type DiarizedEntry, type DiarizingEntry } from "./noticeRules";

/** One notice per session whose speakers are being re-grouped, then its outcome; draws nothing itself. */
export function DiarizationNotices(p: {
  diarizing: DiarizingEntry[];
  recent: DiarizedEntry[];
  onOpenSession: (sessionId: string) => void;
}) {
  const open = useRef(p.onOpenSession);
  open.current = p.onOpenSession;
  // An outcome is published once, so a later one does not restart the timers of those already shown.
  const published = useRef(new Set<string>());

  useEffect(() => {
    for (const e of p.diarizing) showNotice(diarizingNotice(e));
  }, [p.diarizing]);

  useEffect(() => {
    const keys = new Set<string>();
    for (const e of p.recent) {
      const key = `${e.sessionId}@${e.at}`;
      keys.add(key);
      if (published.current.has(key)) continue;
      dismissNotice(`diarizing:${e.sessionId}`);
      showNotice(diarizedNotice(e, (id) => open.current(id)));
    }
    published.current = keys;
  }, [p.recent]);

  return null;
}

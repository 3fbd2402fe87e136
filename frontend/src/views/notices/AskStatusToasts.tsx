import { useEffect, useRef } from "react";
import { dismissNotice, showNotice } from "../../stores/notices";
import { qaStore } from "../../stores/qa";
import { askNotice, QA_NOTICE_ID } from "./noticeRules";

/** Mirrors the library question in one notice; streamed pieces alone do not republish it. */
export function AskStatusToasts({ onOpenSearch }: { onOpenSearch: () => void }) {
  const open = useRef(onOpenSearch);
  open.current = onOpenSearch;
  useEffect(() => {
    let shown = "";
    const mirror = () => {
      const r = qaStore.current();
      const key = JSON.stringify([r.status, r.query, r.error]);
      if (key === shown) return;
      shown = key;
      const n = askNotice(r, () => open.current(), () => qaStore.cancel());
      if (n) showNotice(n);
      else dismissNotice(QA_NOTICE_ID);
    };
    mirror();
    return qaStore.subscribe(mirror);
  }, []);
  return null;
}

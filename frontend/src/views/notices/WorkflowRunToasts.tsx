import { useEffect, useRef } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";
import { showNotice } from "../../stores/notices";
import { workflowRunNotice, type WorkflowRunEvent } from "./noticeRules";

/** One notice per workflow run, from the back end's "workflow:run" events; draws nothing itself. */
export function WorkflowRunToasts({ onOpenHistory }: { onOpenHistory: () => void }) {
  const open = useRef(onOpenHistory);
  open.current = onOpenHistory;
  useEffect(() => {
    let live = true;
    const stop = listen<WorkflowRunEvent>("workflow:run", (e) => {
      const run = e.payload;
      if (!live || !run || typeof run.run_id !== "string" || run.run_id === "") return;
      showNotice(workflowRunNotice(run, () => open.current()));
    });
    return () => {
      live = false;
      unlistenWhenReady(stop);
    };
  }, []);
  return null;
}

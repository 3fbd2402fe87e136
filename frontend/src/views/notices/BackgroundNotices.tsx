import type { Route } from "../root/routes";
import { AskStatusToasts } from "./AskStatusToasts";
import { DiarizationNotices } from "./DiarizationNotices";
import { useDiarizeLists } from "./diarizeLists";
import { WorkflowRunToasts } from "./WorkflowRunToasts";

/** The main frame's background work in the notice stack: workflow runs, the library question, re-grouping. */
export function BackgroundNotices({ navigate }: { navigate: (r: Route) => void }) {
  const { diarizing, recent } = useDiarizeLists();
  return (
    <>
      <WorkflowRunToasts onOpenHistory={() => navigate({ name: "history" })} />
      <AskStatusToasts onOpenSearch={() => navigate({ name: "search" })} />
      <DiarizationNotices
        diarizing={diarizing}
        recent={recent}
        onOpenSession={(sessionId) => {
          // The root shows the recording view instead while this is the recording in progress.
          navigate({ name: "library", sessionId });
          window.dispatchEvent(new CustomEvent("tamsu:show-summary", { detail: { sessionId } }));
        }}
      />
    </>
  );
}

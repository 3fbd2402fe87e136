// The root's finalize pieces: the progress card and the label gate, wired to the root's navigation.
import { api } from "../../api/client";
import type { Route } from "../root/routes";
import { HELP_URL } from "../root/routes";
import { FinalizeProgressCard } from "./FinalizeProgressCard";
import { startFinalizePoller } from "./finalizeStore";
import { LabelSpeakersGate } from "./LabelSpeakersGate";

export function FinalizeLayer({
  navigate,
  onRecordingScreen,
  shownSessionId,
}: {
  navigate: (r: Route) => void;
  onRecordingScreen: boolean;
  shownSessionId: string | null;
}) {
  return (
    <>
      <FinalizeProgressCard
        onRecordingScreen={onRecordingScreen}
        shownSessionId={shownSessionId}
        openRecording={() => navigate({ name: "recording" })}
        openSession={(sessionId, showSummary) => {
          navigate(showSummary ? { name: "library", sessionId, focus: "summary" } : { name: "library", sessionId });
          if (showSummary) window.dispatchEvent(new CustomEvent("tamsu:show-summary", { detail: { sessionId } }));
        }}
        openHelp={() => void api.openExternal(HELP_URL).catch((e) => console.error("open_external failed:", e))}
        openModels={() => navigate({ name: "settings", section: "Providers" })}
        resume={(sessionId, title) => {
          api
            .retryFinalize(sessionId)
            .then(() => startFinalizePoller(sessionId, title))
            .catch((e) => console.error("retry_finalize failed:", e));
        }}
      />
      <LabelSpeakersGate />
    </>
  );
}

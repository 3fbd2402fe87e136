// The wizard's last page: the local speech models, and where to find help.
import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { ASR_MODELS_CHANGED, AsrModelList } from "../../settings/AsrModelList";
import { FAQ_URL, HELP_URL } from "./wizardLinks";
import { ignoreBackgroundFailure } from "../../api/failures";
import { useActionFailure } from "../../components/useActionFailure";

export function TranscriptionStep({ onDone }: { onDone: () => void }) {
  // The wizard has no notice stack: a link that does not open says so under the links.
  const links = useActionFailure();
  const open = (url: string) => void links.run("open the link", () => api.openExternal(url));
  // The list highlights the model in use; until one is installed there is none to point at.
  const [ready, setReady] = useState<boolean | null>(null);
  useEffect(() => {
    const check = () =>
      // Not knowing, the step reads as when a model is ready; the list below shows what is installed.
      void ignoreBackgroundFailure(
        api
          .asrModelAvailable()
          .then((ok) => setReady(ok === true)),
      );
    check();
    window.addEventListener(ASR_MODELS_CHANGED, check);
    return () => window.removeEventListener(ASR_MODELS_CHANGED, check);
  }, []);
  return (
    <section className="surface">
      <h2 className="h2">Transcription</h2>
      <p className="meta">
        Transcription runs on this machine — audio never leaves it.{" "}
        {ready === false
          ? "No model is installed yet: download one below, a multilingual one for non-English meetings."
          : "The highlighted model is ready to use; download a multilingual model for non-English meetings."}{" "}
        You can switch engines any time in Settings{"\u00a0"}→{"\u00a0"}Providers.
      </p>
      <AsrModelList />
      <button className="btn btn--primary" onClick={onDone}>
        Start using Tamsu
      </button>
      <hr className="wizard-step__rule" />
      <p className="meta">
        That’s it — you’re ready to record. Hit <strong>Record</strong> on your next call and Tamsu takes it from there.
      </p>
      <p className="meta">
        Stuck or curious?{" "}
        <button className="btn-link" onClick={() => open(HELP_URL)}>
          Help ↗
        </button>
        {" · "}
        <button className="btn-link" onClick={() => open(FAQ_URL)}>
          FAQ ↗
        </button>
      </p>
      {links.failure && (
        <p className="meta" role="alert">
          {links.failure}
        </p>
      )}
    </section>
  );
}

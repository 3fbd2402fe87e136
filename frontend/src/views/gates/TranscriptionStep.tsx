// The wizard's last page: the local speech models, and where to find help.
import { api } from "../../api/client";
import { AsrModelList } from "../../settings/AsrModelList";
import { FAQ_URL, HELP_URL } from "./wizardLinks";

export function TranscriptionStep({ onDone }: { onDone: () => void }) {
  const open = (url: string) => void api.openExternal(url).catch(() => undefined);
  return (
    <section className="surface">
      <h2 className="h2">Transcription</h2>
      <p className="meta">
        Transcription runs on this machine — audio never leaves it. The highlighted model is ready to use; download a multilingual model for non-English meetings.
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
    </section>
  );
}

// Shown instead of sending meeting text anywhere while no AI provider is configured.
import { useRef } from "react";
import { API_KEY_HELP_URL } from "../views/gates/wizardLinks";
import { useEscapeKey } from "./useEscapeKey";
import { useDialogFocus } from "./useDialogFocus";
import { openLink } from "../components/openLink";

type AiRequiredProps = { open: boolean; feature: string; onClose: () => void; onOpenProviders: () => void };

export function AiRequiredDialog(p: AiRequiredProps) {
  return p.open ? <OpenDialog {...p} /> : null;
}

function OpenDialog(p: AiRequiredProps) {
  useEscapeKey(p.onClose);
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(dialogRef);
  return (
    <div
      className="modal-backdrop"
      data-testid="ai-required-scrim"
      onClick={(e) => {
        if (e.target === e.currentTarget) p.onClose();
      }}
    >
      <div className="modal ai-required" ref={dialogRef} role="dialog" aria-modal="true">
        <h2 className="modal__title">{p.feature} needs an AI provider</h2>
        <div className="modal__body">
          Tamsu is local-first. AI features like summaries, analysis, and Q&amp;A run through your own API key — add one to use this.
        </div>
        <div className="modal__actions">
          <button className="btn" onClick={p.onClose}>
            Close
          </button>
          <button
            className="btn"
            onClick={() => {
              p.onOpenProviders();
              p.onClose();
            }}
          >
            Open Providers
          </button>
          <button className="btn btn--primary" onClick={() => openLink(API_KEY_HELP_URL)}>
            Get an API key ↗
          </button>
        </div>
      </div>
    </div>
  );
}

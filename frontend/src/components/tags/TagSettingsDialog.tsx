import { useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { refreshTags, type Tag } from "../../stores/tags";
import { useEscapeKey } from "../useEscapeKey";
import { useDialogFocus } from "../useDialogFocus";

export function TagSettingsDialog({ tag, onClose, onSaved }: { tag: Tag; onClose: () => void; onSaved: (t: Tag) => void }) {
  const [prompt, setPrompt] = useState(tag.prompt_md ?? "");
  const [vocab, setVocab] = useState(tag.vocab_md ?? "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const t = await api.updateTag({ id: tag.id, prompt_md: prompt.trim(), vocab_md: vocab.trim() });
      void refreshTags();
      onSaved(t);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  useEscapeKey(onClose);

  const dialogRef = useRef<HTMLDivElement>(null);

  useDialogFocus(dialogRef);
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal" ref={dialogRef} role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2 className="modal__title">Tag settings — {tag.name}</h2>
        <label className="field">
          <span>Prompt</span>
          <span className="meta">
            Instructions for the AI (summary + in-call chat). Wrapped in <code>{"<tag_directives>"}</code>; cannot override the engine's role or
            output schema.
          </span>
          <textarea
            style={{ minHeight: 140, width: "100%" }}
            placeholder={'e.g.\nUse "Northwind Logistics" never "NWL".\nAction items must name the responsible owner.'}
            value={prompt}
            onChange={(e) => setPrompt(e.target.value)}
          />
        </label>
        <label className="field">
          <span>Vocabulary</span>
          <span className="meta">Names &amp; terms to spell correctly. Sent to the transcriber so it hears them right. Comma or line-separated.</span>
          <textarea
            style={{ minHeight: 100, width: "100%" }}
            placeholder="Northwind Logistics, NWL, Priya Okonkwo, Project Aurora"
            value={vocab}
            onChange={(e) => setVocab(e.target.value)}
          />
        </label>
        {error && <div className="modal__error">{error}</div>}
        <div className="modal__actions">
          <button className="btn btn--primary" disabled={saving} onClick={() => void save()}>
            Save
          </button>
          <button className="btn" disabled={saving} onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

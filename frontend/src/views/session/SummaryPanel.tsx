// The Summary tab: paste-in, generate, edit or show the meeting's summary.
import { MarkdownView } from "../../components/MarkdownView";
import { NotesEditor } from "../../components/NotesEditor";
import { providerNeedsSetup, type ProviderStatus } from "../../stores/providerStatus";
import type { SummaryRecord } from "./sessionLogic";
import { stripTldr } from "./summaryLogic";

export interface SummaryPanelProps {
  summary: SummaryRecord | null;
  /** The mend: summary.json could not be read; the tab says so and the rest of the view works. */
  loadError?: string | null;
  editing: boolean;
  editText: string;
  onEditText: (t: string) => void;
  onStartEdit: () => void;
  onCancelEdit: () => void;
  busy: boolean;
  error: string | null;
  provider: ProviderStatus | null;
  onNavigateToProviders?: () => void;
  onGenerate: () => void;
  onSave: () => void;
}

const NO_PROVIDER: Record<string, string> = {
  None: "No AI provider selected.",
  Missing: "No summary provider configured.",
  Unreachable: "Summary provider is unreachable.",
};

export function SummaryPanel(p: SummaryPanelProps) {
  const errorLine = p.error ? <p className="session-error">{p.error}</p> : null;
  const state = p.provider?.state ?? "";
  if (p.loadError && !p.editing)
    return (
      <div className="summary-panel">
        <p className="session-error">Couldn't read this meeting's summary: {p.loadError}</p>
        {errorLine}
      </div>
    );
  if (p.editing)
    return (
      <div className="summary-panel">
        <NotesEditor value={p.editText} onChange={p.onEditText} autofocus minHeight={280} />
        <div className="summary-actions">
          <button className="btn btn--primary" disabled={p.busy} onClick={p.onSave}>
            {p.busy ? "Saving…" : "Save"}
          </button>
          <button className="btn" onClick={p.onCancelEdit}>
            Cancel
          </button>
        </div>
        {errorLine}
      </div>
    );
  if (!p.summary && (state === "None" || state === "Missing" || state === "Unreachable"))
    return (
      <div className="summary-panel">
        <p className="meta">
          {p.provider?.hint ?? NO_PROVIDER[state]} Copy the transcript (Transcript tab → Copy all) into any LLM, paste the result below, or configure a provider in{" "}
          {p.onNavigateToProviders ? (
            <button className="btn-link" onClick={p.onNavigateToProviders}>
              Settings → Providers
            </button>
          ) : (
            "Settings → Providers"
          )}
          .
        </p>
        <textarea
          className="summary-edit"
          style={{ minHeight: 240 }}
          placeholder="Paste a summary from any LLM here, or write your own."
          value={p.editText}
          onChange={(e) => p.onEditText(e.target.value)}
        />
        <div className="summary-actions">
          <button className="btn btn--primary" disabled={p.busy || p.editText.trim() === ""} onClick={p.onSave}>
            {p.busy ? "Saving…" : "Save summary"}
          </button>
        </div>
        {errorLine}
      </div>
    );
  if (!p.summary)
    return (
      <div className="summary-panel">
        <p>No summary yet.</p>
        <button className="btn btn--primary" disabled={p.busy || providerNeedsSetup(p.provider)} onClick={p.onGenerate}>
          {p.busy ? "Generating…" : "Generate summary"}
        </button>
        {errorLine}
        <p className="meta">
          {state === "VaultLocked"
            ? "The vault is locked — unlock the app to use summaries."
            : "Generating runs transcription, dedup, then the AI summary — if this session hasn't been transcribed yet that step runs first and can take a minute or two (watch the progress overlay)."}
        </p>
      </div>
    );
  const tldr = p.summary.structured?.tldr ?? "";
  return (
    <div className="summary-panel">
      {tldr.trim() !== "" && (
        <div className="tldr-callout">
          <strong>TL;DR.</strong> {tldr}
        </div>
      )}
      <div className="summary-panel__body" title="Click to edit the summary" onClick={p.onStartEdit}>
        <MarkdownView markdown={stripTldr(p.summary.markdown)} />
      </div>
      {errorLine}
    </div>
  );
}

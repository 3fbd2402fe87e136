// The box at the top of the Transcript tab: the meeting's chapters and their extraction.
import { useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { providerNeedsSetup, type ProviderStatus } from "../../stores/providerStatus";
import { stampSeconds } from "./transcript";
import type { Chapter } from "../../api/answers";

export type { Chapter } from "../../api/answers";

export interface ChaptersPanelProps {
  chapters: { chapters: Chapter[] } | null;
  sessionId: string;
  seek?: (seconds: number) => void;
  onChanged: () => Promise<void> | void;
  busy: boolean;
  provider: ProviderStatus | null;
  onNavigateToProviders?: () => void;
}

export function ChaptersPanel(p: ChaptersPanelProps) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const list = p.chapters?.chapters ?? [];
  const unusable = providerNeedsSetup(p.provider);

  const extract = async () => {
    setRunning(true);
    setError(null);
    try {
      const a = await api.extractSessionChapters({ session_id: p.sessionId });
      if (a?.skipped) setError(a.reason || "Chapter extraction was skipped — the transcript may be empty.");
      else await p.onChanged();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <section className="chapters">
      <div className="chapters__head">
        <span className="chapters__title">
          CHAPTERS{list.length > 0 && ` (${list.length})`}
        </span>
        <button
          className="btn btn--small"
          disabled={running || p.busy || unusable}
          title={unusable ? "Chapters need an AI provider. Set one up in Settings → Providers." : "Run the summary LLM over the transcript to identify topic chapters."}
          onClick={() => void extract()}
        >
          {running ? "Extracting…" : list.length > 0 ? "Regenerate Chapters" : "Extract chapters"}
        </button>
      </div>
      {unusable && (
        <p className="meta">
          Chapters use your AI provider.{" "}
          {p.onNavigateToProviders ? (
            <button className="btn-link" onClick={p.onNavigateToProviders}>
              Set one up in Settings → Providers
            </button>
          ) : (
            "Set one up in Settings → Providers"
          )}{" "}
          to enable this.
        </p>
      )}
      {error && <p className="chapters__error">{error}</p>}
      {list.length > 0 && (
        <ol className="chapters__list">
          {list.map((c, i) => (
            <li key={i}>
              <button className="chapters__item" disabled={!p.seek} onClick={() => p.seek?.(stampSeconds(c.start_hms))}>
                <span className="chapters__time">{c.start_hms}</span> <strong>{c.title}</strong>
                {c.summary && <span className="chapters__summary">{c.summary}</span>}
              </button>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

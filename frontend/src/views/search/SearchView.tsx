// Search across the library, and questions over every meeting when the query ends with "?".
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { AiRequiredDialog } from "../../components/AiRequiredDialog";
import { MarkdownView, Spans } from "../../components/MarkdownView";
import { parseSnippet } from "../../components/markdown";
import { TagChip } from "../../components/tags/TagChip";
import { qaStore, type QaAnswer } from "../../stores/qa";
import { providerReady, useProviderStatus } from "../../components/useProviderStatus";
import { readTags, type Tag } from "../../stores/tags";
import type { FocusRequest } from "../session/SessionView";
import {
  activeFilterCount,
  byName,
  canPressAsk,
  citationLabel,
  answerScope,
  cutExcerpt,
  listedSources,
  wholeWordSnippet,
  highlightPieces,
  hitDate,
  isQuestion,
  matchCount,
  queryTerms,
  searchRequest,
  sourceLabel,
  sourceTab,
  termMatcher,
  type SearchHit,
} from "./searchLogic";
import "../../styles/search.css";
import type { Contact } from "../../api/answers";
import { ignoreBackgroundFailure } from "../../api/failures";

export type { Contact } from "../../api/answers";

export interface SearchViewProps {
  initialQuery?: string;
  onOpenSession: (sessionId: string, focus?: FocusRequest) => void;
  onOpenProviders: () => void;
}

const SEARCH_DELAY_MS = 200;

/** Text with the matcher's hits wrapped in mark elements; never parsed as markup. */
export function Highlighted({ text, re }: { text: string; re: RegExp | null }) {
  return (
    <>
      {highlightPieces(text, re).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : p.text))}
    </>
  );
}

function useQa() {
  return useSyncExternalStore(qaStore.subscribe, qaStore.current);
}

export function SearchView(p: SearchViewProps) {
  const qa = useQa();
  // Coming back while a question is held shows it with its question.
  const [query, setQuery] = useState(() => p.initialQuery ?? (qa.status !== "idle" ? (qa.query ?? "") : ""));
  const [tagIds, setTagIds] = useState<ReadonlySet<string>>(new Set());
  const [contactIds, setContactIds] = useState<ReadonlySet<string>>(new Set());
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [searched, setSearched] = useState(false);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [tags, setTags] = useState<Tag[]>([]);
  const [aiOpen, setAiOpen] = useState(false);
  const provider = useProviderStatus();
  const seq = useRef(0);
  const question = isQuestion(query);
  const asking = qa.status === "asking";

  useEffect(() => {
    const r = readTags((t) => setTags([...t].sort(byName((x: Tag) => x.name))));
    setTags([...r.current].sort(byName((x: Tag) => x.name)));
    return r.remove;
  }, []);

  useEffect(() => {
    let live = true;
    // Without contacts the people filter offers none; search works without it.
    void ignoreBackgroundFailure(
      api
        .listContacts()
        .then((l) => live && setContacts((l ?? []).slice().sort(byName((c: Contact) => c.display_name)))),
    );
    return () => {
      live = false;
    };
  }, []);

  // Searching follows every change after a pause; a question runs nothing and clears the hits.
  useEffect(() => {
    const mine = ++seq.current;
    if (question) {
      setHits([]);
      setSearched(false);
      setSearching(false);
      return;
    }
    const t = setTimeout(() => {
      setSearching(true);
      api
        .searchSessions(searchRequest(query, tagIds, contactIds, from, to))
        .then(
          (list) => {
            if (mine !== seq.current) return;
            setHits(Array.isArray(list) ? list : []);
            setSearchError(null);
            setSearching(false);
            setSearched(true);
          },
          (e) => {
            if (mine !== seq.current) return;
            setHits([]);
            setSearchError(errorText(e));
            setSearching(false);
            setSearched(true);
          },
        );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(t);
  }, [question, query, tagIds, contactIds, from, to]);

  // Leaving question mode drops a finished answer.
  useEffect(() => {
    if (question) return;
    const s = qaStore.current().status;
    if (s === "done" || s === "error" || s === "cancelled") qaStore.reset();
  }, [question]);

  const ask = async (text: string) => {
    if (text.trim() === "") return;
    if (!(await providerReady(provider))) {
      setAiOpen(true);
      return;
    }
    setSearchError(null);
    qaStore.ask(text);
  };

  // The root's query ending with "?" is asked once per mount.
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    if (p.initialQuery !== undefined && isQuestion(p.initialQuery)) void ask(p.initialQuery);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const re = useMemo(() => termMatcher(queryTerms(query)), [query]);
  // Hit rows keep one opener, so a render for other state leaves them as they are.
  const openRef = useRef(p.onOpenSession);
  openRef.current = p.onOpenSession;
  const open = useCallback<SearchViewProps["onOpenSession"]>((id, focus) => (focus ? openRef.current(id, focus) : openRef.current(id)), []);
  const active = activeFilterCount(tagIds.size, from, to);
  const toggle = (set: ReadonlySet<string>, id: string) => {
    const next = new Set(set);
    if (!next.delete(id)) next.add(id);
    return next;
  };
  const trimmed = query.trim();
  const errorLine = searchError ?? (qa.status === "error" ? qa.error : null);

  return (
    <div className="search-view" data-view="search">
      <h1 className="h1 h1--sticky">Search</h1>
      <p className="meta search-view__hint">
        Searches across titles, transcripts, summaries, notes, action items, attendees and tags. Multi-word queries must all appear somewhere in the
        session; use <code>"quoted phrases"</code> for exact matches. End your query with <code>?</code> to ask a natural-language question across your
        meetings.
      </p>
      <div className="search-view__query">
        <input
          className="input search-view__input"
          autoFocus
          type="text"
          value={query}
          placeholder="Search, or end with ? to ask:  what did we decide about project X?"
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && question) void ask(query);
          }}
        />
        {question && (
          <button className="btn btn--primary" disabled={!canPressAsk(query, asking)} onClick={() => void ask(query)}>
            {asking ? "Thinking…" : "Ask"}
          </button>
        )}
        {question && asking && (
          <button className="btn" onClick={() => qaStore.cancel()}>
            Cancel
          </button>
        )}
      </div>
      <div className="search-view__bar">
        <button className="btn-link search-view__filters-toggle" onClick={() => setFiltersOpen((o) => !o)}>
          {filtersOpen ? "Hide filters ▴" : "Filters ▾"}
          {active > 0 ? ` (${active} active)` : ""}
        </button>
        <span className="meta search-view__count">{searching ? "Searching…" : searched ? matchCount(hits.length) : ""}</span>
      </div>
      {filtersOpen && (
        <div className="search-view__filters surface">
          <div className="search-view__filter-row">
            <span className="search-view__filter-label">Tags</span>
            {tags.length === 0 ? (
              <span className="meta">(no tags yet)</span>
            ) : (
              tags.map((t) =>
                tagIds.has(t.id) ? (
                  <TagChip key={t.id} tag={t} onRemove={() => setTagIds((s) => toggle(s, t.id))} />
                ) : (
                  <button key={t.id} className="tag-chip tag-chip--button tag-chip--ghost" onClick={() => setTagIds((s) => toggle(s, t.id))}>
                    ○ {t.name}
                  </button>
                ),
              )
            )}
          </div>
          <div className="search-view__filter-row">
            <span className="search-view__filter-label">People</span>
            {contacts.length === 0 ? (
              <span className="meta">(no people yet)</span>
            ) : (
              contacts.map((c) => {
                const on = contactIds.has(c.id);
                return (
                  <button
                    key={c.id}
                    className={on ? "tag-chip tag-chip--button tag-chip--on" : "tag-chip tag-chip--button tag-chip--ghost"}
                    aria-pressed={on}
                    title={(c.emails ?? []).join(", ")}
                    onClick={() => setContactIds((s) => toggle(s, c.id))}
                  >
                    {on ? "✕" : "○"} {c.display_name}
                  </button>
                );
              })
            )}
          </div>
          <div className="search-view__filter-row">
            <label className="search-view__date">
              From <input type="date" className="input" aria-label="From" value={from} onChange={(e) => setFrom(e.target.value)} />
            </label>
            <label className="search-view__date">
              To <input type="date" className="input" aria-label="To" value={to} onChange={(e) => setTo(e.target.value)} />
            </label>
            {(from !== "" || to !== "") && (
              <button
                className="btn-link"
                onClick={() => {
                  setFrom("");
                  setTo("");
                }}
              >
                Clear dates
              </button>
            )}
          </div>
        </div>
      )}
      {errorLine && <p className="search-view__error">{errorLine}</p>}
      {asking && qa.partial === "" && qa.indexing && qa.indexing.done < qa.indexing.total && (
        <p className="meta search-view__indexing" role="status">
          Indexing {qa.indexing.done} of {qa.indexing.total} meetings…
        </p>
      )}
      {asking && qa.partial !== "" && (
        <section className="search-answer surface" data-state="streaming">
          <h3 className="h3">Answer · streaming…</h3>
          <div className="search-answer__text">
            <MarkdownView markdown={qa.partial} />
          </div>
        </section>
      )}
      {qa.status === "done" && qa.answer && <AnswerCard answer={qa.answer} onOpenSession={p.onOpenSession} />}
      {searched && !searchError && hits.length === 0 && !question && <p className="meta search-view__none">No matches.</p>}
      <div className="search-hits">
        {hits.map((h) => (
          <HitRow key={h.session_id} hit={h} re={re} query={trimmed} onOpen={open} />
        ))}
      </div>
      <AiRequiredDialog open={aiOpen} feature="Q&A" onClose={() => setAiOpen(false)} onOpenProviders={p.onOpenProviders} />
    </div>
  );
}

const HitRow = memo(function HitRow({ hit: h, re, query, onOpen }: { hit: SearchHit; re: RegExp | null; query: string; onOpen: SearchViewProps["onOpenSession"] }) {
  const matches = h.matches ?? [];
  return (
    <div className="search-hit" data-session={h.session_id} onClick={() => onOpen(h.session_id)}>
      <div className="search-hit__date meta">{hitDate(h.created_at_unix_seconds)}</div>
      <div className="search-hit__body">
        {/* The row answers the pointer; the title is its control for the keyboard. */}
        <button
          type="button"
          className="search-hit__title"
          onClick={(e) => {
            e.stopPropagation();
            onOpen(h.session_id);
          }}
        >
          <Highlighted text={h.title && h.title.trim() !== "" ? h.title : h.session_id} re={re} />
        </button>
        {matches.length === 0 && h.match_source === "metadata" && <div className="meta search-hit__meta">matched on metadata (date / tag filter)</div>}
        {matches.map((m, i) => {
          const tab = sourceTab(m.source);
          const label = sourceLabel(m.source);
          const body = (
            <>
              <span className="search-hit__source">{label.toUpperCase()}</span> <Spans inline={parseSnippet(wholeWordSnippet(m.snippet))} text={(t) => <Highlighted text={t} re={re} />} />
            </>
          );
          // A passage that opens its own tab is a control of its own; the others belong to the row.
          return tab ? (
            <button
              key={i}
              type="button"
              className="search-hit__match"
              data-source={m.source}
              title={`Open ${label}`}
              onClick={(e) => {
                e.stopPropagation();
                onOpen(h.session_id, query !== "" ? { tab, query } : { tab });
              }}
            >
              {body}
            </button>
          ) : (
            <div key={i} className="search-hit__match" data-source={m.source}>
              {body}
            </div>
          );
        })}
      </div>
    </div>
  );
});

function AnswerCard({ answer, onOpenSession }: { answer: QaAnswer; onOpenSession: SearchViewProps["onOpenSession"] }) {
  const cites = answer.citations ?? [];
  const openCite = (c: (typeof cites)[number]) =>
    onOpenSession(c.session_id, typeof c.start_ms === "number" ? { tab: "transcript", seekMs: c.start_ms } : { tab: "transcript" });
  return (
    <section className="search-answer surface" data-state="done">
      <h3 className="h3">
        Answer · {answerScope(answer.indexed_sessions, answer.total_chunks)}
      </h3>
      <div className="search-answer__text">
        <MarkdownView markdown={answer.answer} text={(t) => <CitedText text={t} count={cites.length} onCite={(n) => openCite(cites[n - 1])} />} />
      </div>
      {listedSources(cites, answer.answer ?? "").length > 0 && (
        <div className="search-answer__sources">
          <h4 className="search-answer__sources-title">Sources</h4>
          {listedSources(cites, answer.answer ?? "").map((c, i) => {
            const known = typeof c.start_ms === "number";
            return (
              <div key={i} className="search-cite">
                <button
                  className="btn-link search-cite__link"
                  title={known ? "Open the recording at this moment" : "Open the recording"}
                  onClick={() => openCite(c)}
                >
                  {citationLabel(c)}
                </button>
                <div className="search-cite__excerpt meta">
                  <Spans inline={parseSnippet(cutExcerpt(c.excerpt ?? ""))} />
                </div>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

/** Answer text whose "[n]" marks open the n-th source; a mark with no such source stays text. */
function CitedText({ text, count, onCite }: { text: string; count: number; onCite: (n: number) => void }) {
  return (
    <>
      {text.split(/(\[\d+\])/).map((piece, i) => {
        const n = /^\[(\d+)\]$/.exec(piece) ? Number(piece.slice(1, -1)) : 0;
        return n >= 1 && n <= count ? (
          <button key={i} className="btn-link search-answer__cite" title={`Open source ${n}`} onClick={() => onCite(n)}>
            [{n}]
          </button>
        ) : (
          piece
        );
      })}
    </>
  );
}

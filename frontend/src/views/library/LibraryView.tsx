// The Library: every meeting on the left (virtualised rows, tag filter), the open one on the right.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText, formatDuration } from "../../api/format";
import { TagToggle } from "../../components/tags/TagChip";
import { listMove } from "../../components/useMenuKeys";
import { landFocus } from "../../components/focusLanding";
import { useTags } from "../../components/tags/TagCombobox";
import { subscribeLibraryChanged } from "../../stores/libraryChanged";
import type { ProcessingMode } from "../../stores/processing";
import { SessionView, type FocusRequest } from "../session/SessionView";
import { ImportMeetingDialog } from "./ImportMeetingDialog";
import {
  clampListWidth,
  effectiveSelection,
  formatClock,
  formatShortDate,
  isImported,
  LIST_WIDTH_KEY,
  sortSessions,
  storedListWidth,
  usedTags,
  visibleSessions,
  type SessionEntry,
} from "./libraryLogic";

export interface LibraryViewProps {
  selectedId?: string;
  recordingId?: string;
  focus?: FocusRequest | null;
  onSelect: (sessionId: string) => void;
  onOpenSearch: (query: string) => void;
  onStartSummarize: (sessionId: string, title: string, mode: ProcessingMode, promptId?: string | null) => void;
  onNavigateToProviders?: () => void;
}

// The last list, page-wide, shown at once the next time the Library opens.
let lastList: SessionEntry[] | null = null;

const readWidth = () => {
  try {
    return storedListWidth(localStorage.getItem(LIST_WIDTH_KEY));
  } catch {
    return storedListWidth(null);
  }
};

export function LibraryView(p: LibraryViewProps) {
  const [list, setList] = useState<SessionEntry[] | null>(lastList);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<string[]>([]);
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [adding, setAdding] = useState(false);
  const [width, setWidth] = useState(readWidth);
  const tags = useTags();
  const grid = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const seen = useRef(new Set<string>());

  const load = useCallback(async (quiet: boolean) => {
    try {
      const l = sortSessions((await api.listSessions()) ?? []);
      lastList = l;
      for (const s of l) seen.current.add(s.session_id);
      setList(l);
      setError(null);
    } catch (e) {
      if (!quiet) setError(e && typeof e === "object" && "message" in e ? String(e.message) : errorText(e));
    }
  }, []);

  useEffect(() => {
    void load(false);
    // Also when the user comes back to the page: another process's change announces nothing.
    return subscribeLibraryChanged(() => void load(true));
  }, [load]);

  const all = list ?? [];
  const visible = useMemo(() => visibleSessions(all, filter), [all, filter]);
  const chips = useMemo(() => usedTags(tags, all), [tags, all]);
  const selected = effectiveSelection(visible, p.selectedId, p.recordingId);
  const tagById = useMemo(() => new Map(tags.map((t) => [t.id, t])), [tags]);
  // An asked meeting that the library never listed is gone (not merely hidden by the filter).
  const gone = !!p.selectedId && list !== null && !all.some((s) => s.session_id === p.selectedId) && !seen.current.has(p.selectedId);

  const virt = useVirtualizer({ count: visible.length, getScrollElement: () => scroller.current, estimateSize: () => 62, overscan: 10 });

  // One Tab stop for the whole list (the open meeting's row, else the first); the arrows, Home and
  // End move the focus between rows, which are drawn only near the view, and Enter opens one.
  const [cursor, setCursor] = useState<number | null>(null);
  const openIndex = visible.findIndex((s) => s.session_id === selected);
  const stop = cursor !== null && cursor < visible.length ? cursor : Math.max(openIndex, 0);
  const moveFocus = useRef(false);
  useEffect(() => {
    if (!moveFocus.current) return;
    moveFocus.current = false;
    scroller.current?.querySelector<HTMLElement>(`[data-index="${stop}"] .session-row`)?.focus();
  });
  const onListKey = (e: React.KeyboardEvent) => {
    const next = listMove(e.key, stop, visible.length, "vertical");
    if (next === null) return;
    e.preventDefault();
    virt.scrollToIndex(next);
    moveFocus.current = true;
    setCursor(next);
  };

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const left = grid.current?.getBoundingClientRect().left ?? 0;
    let w = width;
    const move = (m: MouseEvent) => {
      w = clampListWidth(m.clientX - left);
      setWidth(w);
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      try {
        localStorage.setItem(LIST_WIDTH_KEY, String(Math.round(w)));
      } catch {
        // A preference only.
      }
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  return (
    <div className="library-view">
      <div className="library-view__head">
        <h1 className="h1">Library</h1>
        <div style={{ marginLeft: "auto", display: "flex", gap: 8, alignItems: "center" }}>
          {searchOpen ? (
            <input
              className="lib-search__input"
              autoFocus
              placeholder="Search meetings… (end with ? to ask)"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && search.trim() !== "") p.onOpenSearch(search.trim());
                else if (e.key === "Escape") {
                  setSearch("");
                  setSearchOpen(false);
                }
              }}
              onBlur={() => search.trim() === "" && setSearchOpen(false)}
            />
          ) : (
            <button className="lib-search__toggle" title="Search across all meetings" onClick={() => setSearchOpen(true)}>
              ⌕ Search
            </button>
          )}
          <button className="btn btn--primary" title="Add a meeting from notes and/or an audio file recorded elsewhere (a phone, another app…)." onClick={() => setAdding(true)}>
            + Meeting
          </button>
        </div>
      </div>
      {chips.length > 0 && (
        <div className="library-view__filter">
          <span className="meta">Filter</span>
          {chips.map((t) => (
            <TagToggle
              key={t.id}
              tag={t}
              on={filter.includes(t.id)}
              onToggle={() => setFilter((f) => (f.includes(t.id) ? f.filter((x) => x !== t.id) : [...f, t.id]))}
            />
          ))}
          {filter.length > 0 && (
            <button className="btn-link" onClick={() => setFilter([])}>
              clear
            </button>
          )}
        </div>
      )}
      {error && <p className="session-error">Failed to load sessions: {error}</p>}
      {gone && <p className="session-error library-view__gone">This meeting no longer exists.</p>}
      <div className="library" ref={grid} style={{ gridTemplateColumns: `${width}px 6px minmax(0, 1fr)` }}>
        <div className="library__list" ref={scroller} onKeyDown={onListKey}>
          {visible.length === 0 && !error && list !== null && (
            <p className="meta library__empty">
              {all.length === 0
                ? "No sessions yet — hit Record to capture your first meeting. Once you have a few, use Search above (end with ? to ask a question across all your meetings)."
                : "No sessions match the selected tags."}
            </p>
          )}
          <div style={{ height: virt.getTotalSize(), position: "relative" }}>
            {virt.getVirtualItems().map((v) => {
              const s = visible[v.index];
              return (
                <div
                  key={s.session_id}
                  data-index={v.index}
                  ref={virt.measureElement}
                  style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${v.start}px)` }}
                >
                  <Row
                    s={s}
                    active={s.session_id === selected}
                    tabStop={v.index === stop}
                    tagById={tagById}
                    onFocus={() => setCursor(v.index)}
                    onClick={() => p.onSelect(s.session_id)}
                  />
                </div>
              );
            })}
          </div>
        </div>
        <div className="library__divider" role="separator" aria-orientation="vertical" onMouseDown={startDrag} />
        <div className="library__pane">
          {selected ? (
            <SessionView
              key={selected}
              sessionId={selected}
              focus={selected === p.selectedId ? p.focus : null}
              onMetaChanged={() => void load(false)}
              onStartSummarize={p.onStartSummarize}
              onNavigateToProviders={p.onNavigateToProviders}
              onDeleted={(id) => {
                // The meeting's pane goes with it: the focus goes to the list's row, the one now open.
                landFocus(() => scroller.current?.querySelector<HTMLElement>(`.session-row[tabindex="0"]:not([data-session="${id}"])`));
                if (id === p.selectedId) p.onSelect("");
                void load(false);
              }}
            />
          ) : (
            all.length > 0 && <p className="meta library__none">Select a session.</p>
          )}
        </div>
      </div>
      {adding && (
        <ImportMeetingDialog
          tags={tags}
          onClose={() => setAdding(false)}
          onCreated={async (id) => {
            setAdding(false);
            await load(false);
            p.onSelect(id);
          }}
          onImported={async (id, title) => {
            setAdding(false);
            await load(false);
            p.onSelect(id);
            p.onStartSummarize(id, title || id, "cascade");
          }}
        />
      )}
    </div>
  );
}

function Row(p: {
  s: SessionEntry;
  active: boolean;
  tabStop: boolean;
  tagById: Map<string, { name: string; color_hex: string }>;
  onFocus: () => void;
  onClick: () => void;
}) {
  const { s, tagById, onClick } = p;
  const title = s.title && s.title.trim() !== "" ? s.title : "Untitled";
  return (
    <div
      className={`session-row${p.active ? " session-row--active" : ""}`}
      role="button"
      aria-current={p.active ? "true" : undefined}
      tabIndex={p.tabStop ? 0 : -1}
      data-session={s.session_id}
      onFocus={p.onFocus}
      onClick={onClick}
      onKeyDown={(e) => e.key === "Enter" && onClick()}
    >
      <div className="session-row__date">
        <span>{formatShortDate(s.created_at_unix_seconds)}</span>
        <span className="session-row__time">{formatClock(s.created_at_unix_seconds)}</span>
      </div>
      <div className="session-row__title">
        <span className="session-row__name" title={title}>{title}</span>
        {isImported(s.session_id) && (
          <span className="session-row__badge" title="Imported from an audio file">
            IMPORTED
          </span>
        )}
        <span className="session-row__tags">
          {(s.tag_ids ?? []).map((id) => {
            const t = tagById.get(id);
            return t ? <span key={id} className="session-row__tagdot" title={t.name} style={{ background: t.color_hex }} /> : null;
          })}
        </span>
        {s.interrupted && (
          <span
            className="session-row__badge session-row__badge--interrupted"
            title="Interrupted recording (force-quit or crash) — recovered automatically. Audio + transcript were rebuilt from the partial capture."
          >
            interrupted
          </span>
        )}
      </div>
      <div className="session-row__dur">{s.finalized_at_unix_seconds === null || s.finalized_at_unix_seconds === undefined ? "…" : formatDuration(s.duration_seconds)}</div>
    </div>
  );
}

// The Transcript tab: the meeting's turns, drawn through a virtualizer (a three-hour meeting has
// thousands), with jumps to the player, a focus turn, the find bar's search and the two cuts.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { api } from "../../api/client";
import { errorText, formatDuration } from "../../api/format";
import { landFocus } from "../../components/focusLanding";
import { LiveFinalizingTranscript } from "../../components/live/LiveFinalizingTranscript";
import { useMenuKeys } from "../../components/useMenuKeys";
import { askConfirm } from "../../stores/confirm";
import { offerFind } from "../../stores/findTarget";
import { showNotice } from "../../stores/notices";
import { excerpt, findTurn, focusTurn, mergeTurns, parseTranscriptMarkdown, speakerTint, stampSeconds, type TranscriptLine } from "./transcript";

export interface TranscriptViewProps {
  markdown: string | null;
  sessionId?: string;
  seek?: (seconds: number) => void;
  finalizing: boolean;
  focusQuery?: string | null;
  focusSeekMs?: number | null;
  sides: Record<string, string | undefined>;
  onCut?: () => void;
}

// The cut falls at the turn's own time stamp: the turn goes with the part after the cut.
const cutNote = (stamp: string) =>
  `The audio is cut at ${stamp}, where this turn starts. The summary and chapters are deleted either way and need regenerating.`;

type FindFn = (text: string, caseSensitive: boolean, backwards: boolean, wrap: boolean) => boolean;

export function TranscriptView(p: TranscriptViewProps) {
  const turns = useMemo(() => mergeTurns(parseTranscriptMarkdown(p.markdown)), [p.markdown]);
  const scroller = useRef<HTMLDivElement>(null);
  const [found, setFound] = useState(-1);
  const [menu, setMenu] = useState<{ x: number; y: number; turn: TranscriptLine; index: number } | null>(null);
  const findAt = useRef(-1);
  const virt = useVirtualizer({
    count: turns.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 56,
    overscan: 8,
  });

  // The transcript is one Tab stop, the current line (the last one focused, else the first that takes
  // focus); the arrows, Home and End move between the lines. A current line scrolled out of the
  // drawn rows leaves the stop to the list, which hands it to the first line in view.
  const takesFocus = (t: TranscriptLine) => !!(t.side && t.stamp && (p.seek || p.sessionId));
  const stops = useMemo(() => turns.flatMap((t, i) => (takesFocus(t) ? [i] : [])), [turns, p.seek, p.sessionId]);
  const [cursor, setCursor] = useState<number | null>(null);
  const current = cursor !== null && stops.includes(cursor) ? cursor : (stops[0] ?? -1);
  const lineAt = (i: number) => scroller.current?.querySelector<HTMLElement>(`[data-index="${i}"] > .turn`) ?? null;
  const focusLine = useRef<number | null>(null);
  useEffect(() => {
    // The line an arrow moved to takes the focus once the virtualizer has drawn it.
    if (focusLine.current === null) return;
    const line = lineAt(focusLine.current);
    if (!line) return;
    focusLine.current = null;
    line.focus();
  });
  const moveTo = (i: number) => {
    setCursor(i);
    focusLine.current = i;
    virt.scrollToIndex(i);
  };
  const onLinesKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const from = e.target instanceof HTMLElement && e.target.classList.contains("turn") ? stops.indexOf(Number(e.target.parentElement?.dataset.index)) : -1;
    if (from < 0) return;
    const to = e.key === "ArrowDown" ? from + 1 : e.key === "ArrowUp" ? from - 1 : e.key === "Home" ? 0 : e.key === "End" ? stops.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    if (to >= 0 && to < stops.length) moveTo(stops[to]);
  };
  const onLinesFocus = (e: React.FocusEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) {
      const i = Number((e.target as HTMLElement).parentElement?.dataset.index);
      if ((e.target as HTMLElement).classList.contains("turn") && stops.includes(i)) setCursor(i);
      return;
    }
    // The list itself took the stop: the first line in view takes the focus from it.
    const top = e.currentTarget.getBoundingClientRect().top;
    const inView = virt.getVirtualItems().find((v) => stops.includes(v.index) && (lineAt(v.index)?.getBoundingClientRect().bottom ?? -Infinity) > top);
    if (inView) {
      setCursor(inView.index);
      lineAt(inView.index)?.focus();
    }
  };
  const currentDrawn = virt.getVirtualItems().some((v) => v.index === current);

  // The focus turn flashes and comes to the centre when it changes.
  const focus = useMemo(() => focusTurn(turns, p.focusSeekMs, p.focusQuery), [turns, p.focusSeekMs, p.focusQuery]);
  useEffect(() => {
    if (focus < 0) return;
    setFound(focus);
    if (takesFocus(turns[focus])) setCursor(focus);
    const raf = requestAnimationFrame(() => virt.scrollToIndex(focus, { align: "center", behavior: "smooth" }));
    const t = setTimeout(() => setFound(-1), 2400);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(t);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus]);

  // The find bar walks the turns, brings the hit into view, then lets the page select the words.
  useEffect(() => {
    if (turns.length === 0) return;
    return offerFind((text, backwards) => {
      const i = findTurn(turns, text, findAt.current, backwards);
      if (i < 0) return true;
      findAt.current = i;
      virt.scrollToIndex(i, { align: "center" });
      const select = (tries: number) => {
        const row = scroller.current?.querySelector(`[data-index="${i}"]`);
        if (!row) {
          if (tries > 0) requestAnimationFrame(() => select(tries - 1));
          return;
        }
        const sel = window.getSelection();
        sel?.removeAllRanges();
        const r = document.createRange();
        r.setStart(row, 0);
        r.collapse(true);
        sel?.addRange(r);
        const f = (window as unknown as { find?: FindFn }).find;
        if (typeof f === "function") f.call(window, text, false, false, false);
      };
      requestAnimationFrame(() => select(10));
      return true;
    });
  }, [turns, virt]);

  const menuBox = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const menuKeys = useMenuKeys(menuBox, menu !== null, closeMenu);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    // Keys inside the menu move in it or choose an item; any other key press closes it.
    const onKey = (e: KeyboardEvent) => {
      if (!(e.target instanceof Node && menuBox.current?.contains(e.target))) close();
    };
    window.addEventListener("click", close);
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", close);
    };
  }, [menu]);

  const cut = async (turn: TranscriptLine, index: number, kind: "split" | "delete") => {
    // The dialog hands focus back to the line the menu was opened on.
    menuKeys.restore();
    setMenu(null);
    if (!p.sessionId || !turn.stamp) return;
    const sid = p.sessionId;
    const stamp = turn.stamp;
    const keeps = `Keeps everything before this turn. This turn — “${excerpt(turn.text)}” — and everything after it`;
    const ok = await askConfirm(
      kind === "split"
        ? {
            title: `Split into a new meeting at ${stamp}?`,
            body: (
              <p style={{ whiteSpace: "pre-line" }}>
                {`${keeps} move into a new recording titled “Split recording”, keeping its own date and time. Tags and title do not follow it.\n\n${cutNote(stamp)}`}
              </p>
            ),
            confirmLabel: "Split here",
            focusCancel: true,
          }
        : {
            title: `Delete everything from ${stamp} on?`,
            body: (
              <p style={{ whiteSpace: "pre-line" }}>
                {`${keeps} are removed — recording, transcript and summary.\n\n${cutNote(stamp)} This cannot be undone.`}
              </p>
            ),
            confirmLabel: "Delete from here",
            danger: true,
            focusCancel: true,
          },
    );
    if (!ok) return;
    const cutMs = stampSeconds(stamp) * 1000;
    const id = `cut-${sid}`;
    // The cut line goes with the part after the cut: the focus goes to the line before it, which stays.
    const neighbour = Math.max(0, index - 1);
    try {
      if (kind === "split") {
        const a = await api.splitSessionAt(sid, cutMs);
        showNotice({
          id,
          severity: "done",
          title: "Split into a new meeting",
          body: `${a?.chunks_moved ?? 0} chunk(s) moved to “Split recording”. Both need their summaries regenerated.`,
        });
      } else {
        const a = await api.truncateSessionAfter(sid, cutMs);
        showNotice({
          id,
          severity: "done",
          title: `Trimmed to ${formatDuration(a?.duration_seconds)}`,
          body: `${a?.chunks_removed ?? 0} chunk(s) removed. Regenerate the summary when you're ready.`,
        });
      }
      setCursor(neighbour);
      landFocus(() => lineAt(neighbour));
      p.onCut?.();
    } catch (e) {
      showNotice({ id, severity: "error", title: kind === "split" ? "Could not split" : "Could not trim", body: errorText(e) });
    }
  };

  if (!p.markdown) {
    const card = (
      <div className="empty-card" role="status">
        {p.finalizing ? (
          <>
            <strong>Transcribing…</strong>
            <p className="meta">This page updates on its own when the transcript is ready.</p>
          </>
        ) : (
          <>
            <strong>No transcript yet</strong>
            <p className="meta">Use Summarize on the recording screen, or Generate summary above (it runs transcription first).</p>
          </>
        )}
      </div>
    );
    return p.sessionId ? <LiveFinalizingTranscript sessionId={p.sessionId} emptyState={card} /> : card;
  }

  return (
    <div
      className="transcript-tab transcript-list"
      ref={scroller}
      role="region"
      aria-label="Transcript"
      // Lines without a time stamp take no focus; the list itself then scrolls from the keyboard.
      tabIndex={stops.length > 0 && currentDrawn ? undefined : 0}
      onKeyDown={onLinesKey}
      onFocus={onLinesFocus}
    >
      <div style={{ height: virt.getTotalSize(), position: "relative", width: "100%" }}>
        {virt.getVirtualItems().map((v) => (
          <div
            key={v.key}
            data-index={v.index}
            ref={virt.measureElement}
            style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${v.start}px)`, paddingBottom: 6 }}
          >
            <Turn
              turn={turns[v.index]}
              found={found === v.index}
              side={turns[v.index].speaker ? p.sides[turns[v.index].speaker!] : undefined}
              seek={p.seek}
              tabStop={v.index === current}
              onMenu={p.sessionId ? (x, y) => setMenu({ x, y, turn: turns[v.index], index: v.index }) : undefined}
            />
          </div>
        ))}
      </div>
      {menu && (
        <div
          ref={menuBox}
          className="ctx-menu"
          role="menu"
          aria-label={`Line at ${menu.turn.stamp}`}
          onKeyDown={menuKeys.onKeyDown}
          style={{ left: Math.min(menu.x, window.innerWidth - 190), top: Math.min(menu.y, window.innerHeight - 90) }}
          onClick={(e) => e.stopPropagation()}
        >
          <button className="ctx-menu__item" role="menuitem" onClick={() => void cut(menu.turn, menu.index, "split")}>
            Split into new meeting
          </button>
          <button className="ctx-menu__item ctx-menu__item--danger" role="menuitem" onClick={() => void cut(menu.turn, menu.index, "delete")}>
            Delete from here
          </button>
        </div>
      )}
    </div>
  );
}

function Turn(p: {
  turn: TranscriptLine;
  found: boolean;
  side?: string;
  seek?: (s: number) => void;
  tabStop: boolean;
  onMenu?: (x: number, y: number) => void;
}) {
  const t = p.turn;
  if (!t.side) return <div className={`turn turn--plain${p.found ? " turn--found" : ""}`}>{t.text}</div>;
  const tint = speakerTint(t.speaker);
  const cls = ["turn", t.side, tint ? "turn--tinted" : "", p.found ? "turn--found" : ""].filter(Boolean).join(" ");
  const style = tint ? ({ "--turn-tint": tint } as CSSProperties) : undefined;
  const jump = p.seek && t.stamp ? () => p.seek!(stampSeconds(t.stamp!)) : undefined;
  const body: ReactNode = (
    <>
      {t.side === "them" && (
        <span className="who">
          {t.speaker}
          {p.side && <span className="who-side-badge">{p.side === "room" ? "Room" : "Remote"}</span>}
        </span>
      )}
      <span className="turn-text">
        {t.stamp && <span className="turn-ts">{t.stamp}</span>}
        {t.text}
      </span>
    </>
  );
  const menu = p.onMenu && t.stamp ? p.onMenu : undefined;
  // From the keyboard the menu opens at the line itself (the menu key and Shift+F10 have no pointer).
  const menuAtLine = (el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    menu!(r.left + 16, r.top + r.height / 2);
  };
  return (
    <div
      className={cls}
      style={style}
      data-speaker={t.speaker ?? undefined}
      role={jump ? "button" : undefined}
      tabIndex={jump || menu ? (p.tabStop ? 0 : -1) : undefined}
      title={jump ? `Jump to ${t.stamp}` : undefined}
      aria-haspopup={menu ? "menu" : undefined}
      onClick={jump}
      onKeyDown={(e) => {
        if (jump && e.key === "Enter") jump();
        else if (menu && (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey))) {
          e.preventDefault();
          e.stopPropagation();
          menuAtLine(e.currentTarget);
        }
      }}
      onContextMenu={
        menu
          ? (e) => {
              e.preventDefault();
              e.stopPropagation();
              if (e.clientX === 0 && e.clientY === 0) menuAtLine(e.currentTarget);
              else menu(e.clientX, e.clientY);
            }
          : undefined
      }
    >
      {body}
    </div>
  );
}

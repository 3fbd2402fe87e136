import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { currentNotices, dismissNotice, subscribeNotices, type Notice } from "../stores/notices";

const severityClass = (s: string) =>
  s === "done" ? "bgfin-toast--done" : s === "warning" || s === "error" ? "bgfin-toast--stuck" : "bgfin-toast--working";

function Toast({ n }: { n: Notice }) {
  const sev = severityClass(n.severity);
  const showBar = typeof n.progress === "number" || n.severity === "working";
  return (
    <div
      className={`bgfin-toast ${sev}${n.onClick ? " bgfin-toast--clickable" : ""}`}
      data-notice-id={n.id}
      onClick={n.onClick}
    >
      <span className={`bgfin-dot ${sev}`} />
      <div className="bgfin-text">
        <div className="bgfin-text bgfin-toast__title">{n.title}</div>
        {n.body && <div className="bgfin-text bgfin-toast__body">{n.body}</div>}
        {n.timings && <div className="bgfin-toast__timings">{n.timings}</div>}
        {showBar && (
          <div className="bgfin-toast__track">
            {typeof n.progress === "number" ? (
              <div className="bgfin-toast__bar" style={{ width: `${Math.min(1, Math.max(0, n.progress)) * 100}%` }} />
            ) : (
              <div className="bgfin-toast__bar bgfin-toast__bar--indeterminate" />
            )}
          </div>
        )}
        {n.actions && n.actions.length > 0 && (
          <div className="bgfin-actions">
            {n.actions.map((a) => (
              <button
                key={a.label}
                className={`bgfin-action${a.primary ? " bgfin-action--primary" : ""}`}
                onClick={(e) => {
                  e.stopPropagation();
                  a.onClick();
                }}
              >
                {a.label}
              </button>
            ))}
          </div>
        )}
      </div>
      <button
        className="toast-dismiss"
        aria-label="Dismiss"
        onClick={(e) => {
          e.stopPropagation();
          dismissNotice(n.id);
        }}
      >
        ×
      </button>
    </div>
  );
}

/** Notices a page of settings keeps: the ones about meetings and work in the background would only
 * cover its controls there, while a failure or a warning still needs the user. */
export const shownOnSettings = (n: Notice) => n.severity === "error" || n.severity === "warning";

/** The stack at the window's corner. `settings`: the Settings page is shown. While the stack is drawn the
 * page leaves room for it at the bottom (--notice-room), so what it would cover can scroll out from under
 * it; the record view instead stands the stack above its controls (useNoticesAbove). */
export function NoticeStack({ settings = false }: { settings?: boolean }) {
  const [all, setList] = useState(currentNotices());
  useEffect(() => subscribeNotices(setList), []);
  const list = settings ? all.filter(shownOnSettings) : all;
  const stack = useRef<HTMLDivElement>(null);
  const shown = list.length > 0;
  // The stack's height and its margin of 18 px, and a gap of 8 above it.
  useHeightOnRoot(stack, shown, "--notice-room", 26);
  if (!shown) return null;
  return (
    <div className="bgfin-stack" role="status" aria-live="polite" ref={stack}>
      {list.map((n) => (
        <Toast key={n.id} n={n} />
      ))}
    </div>
  );
}

/** Keeps the notices clear of a bar at the bottom of the window (a view's controls) while `shown`:
 * the stack stands on top of it, however tall it grows. */
export function useNoticesAbove(bar: RefObject<HTMLElement>, shown: boolean) {
  useHeightOnRoot(bar, shown, "--notice-lift", 0);
}

/** Holds the element's height plus `extra` pixels in the root's custom property `name` while `shown`. */
function useHeightOnRoot(box: RefObject<HTMLElement>, shown: boolean, name: string, extra: number) {
  // Measured after every commit as well: a notice added or removed changes the height in that commit,
  // and the room must match it at once, not from the observer's report at the next frame.
  useLayoutEffect(() => {
    const el = box.current;
    if (shown && el) document.documentElement.style.setProperty(name, `${el.offsetHeight + extra}px`);
  });
  useLayoutEffect(() => {
    const el = box.current;
    if (!shown || !el) return;
    const root = document.documentElement;
    const measure = () => root.style.setProperty(name, `${el.offsetHeight + extra}px`);
    const watch = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    watch?.observe(el);
    return () => {
      watch?.disconnect();
      root.style.removeProperty(name);
    };
  }, [box, shown, name, extra]);
}

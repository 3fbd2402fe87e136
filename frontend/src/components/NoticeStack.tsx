import { useEffect, useLayoutEffect, useState, type RefObject } from "react";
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

export function NoticeStack() {
  const [list, setList] = useState(currentNotices());
  useEffect(() => subscribeNotices(setList), []);
  if (list.length === 0) return null;
  return (
    <div className="bgfin-stack" role="status" aria-live="polite">
      {list.map((n) => (
        <Toast key={n.id} n={n} />
      ))}
    </div>
  );
}

/** Keeps the notices clear of a bar at the bottom of the window (a view's controls) while `shown`:
 * the stack stands on top of it, however tall it grows. */
export function useNoticesAbove(bar: RefObject<HTMLElement>, shown: boolean) {
  useLayoutEffect(() => {
    const el = bar.current;
    if (!shown || !el) return;
    const root = document.documentElement;
    const lift = () => root.style.setProperty("--notice-lift", `${el.offsetHeight}px`);
    lift();
    const watch = typeof ResizeObserver === "function" ? new ResizeObserver(lift) : null;
    watch?.observe(el);
    return () => {
      watch?.disconnect();
      root.style.removeProperty("--notice-lift");
    };
  }, [bar, shown]);
}

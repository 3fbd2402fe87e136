import type { ReactNode } from "react";

export function Banner(p: { kind?: "info" | "warning" | "danger"; children: ReactNode; actions?: ReactNode; onDismiss?: () => void }) {
  const kind = p.kind ?? "info";
  return (
    <div className={kind === "info" ? "banner" : `banner banner--${kind}`} role={kind === "info" ? undefined : "alert"}>
      <div className="banner__text">{p.children}</div>
      {p.actions}
      {p.onDismiss && (
        <button className="banner-dismiss" aria-label="Dismiss" onClick={p.onDismiss}>
          ×
        </button>
      )}
    </div>
  );
}

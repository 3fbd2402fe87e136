// A vertical split whose top share is dragged on the divider and kept in local storage.
import { useEffect, useRef, useState, type ReactNode } from "react";

export interface SplitPaneProps {
  storageKey: string;
  top: ReactNode;
  bottom: ReactNode;
  defaultFraction?: number;
  min?: number;
  max?: number;
}

/** The stored fraction when it is a finite number strictly between 0 and 1 (not clamped), else the default. */
export function storedFraction(raw: string | null, fallback: number): number {
  if (raw === null || raw.trim() === "") return fallback;
  const v = Number(raw);
  return Number.isFinite(v) && v > 0 && v < 1 ? v : fallback;
}

export const dragFraction = (pointerY: number, top: number, height: number, min: number, max: number) =>
  height > 0 ? Math.min(max, Math.max(min, (pointerY - top) / height)) : min;

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function SplitPane({ storageKey, top, bottom, defaultFraction = 0.5, min = 0.2, max = 0.8 }: SplitPaneProps) {
  const [fraction, setFraction] = useState(() => storedFraction(readStored(storageKey), defaultFraction));
  const [dragging, setDragging] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef(fraction);
  latest.current = fraction;

  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const r = box.current?.getBoundingClientRect();
      if (!r) return;
      latest.current = dragFraction(e.clientY, r.top, r.height, min, max);
      setFraction(latest.current);
    };
    const up = () => {
      setDragging(false);
      try {
        localStorage.setItem(storageKey, String(latest.current));
      } catch {
        // A view preference; losing it costs nothing.
      }
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [dragging, storageKey, min, max]);

  return (
    <div className="rsplit" ref={box}>
      <div className="rsplit__pane" style={{ height: `${fraction * 100}%`, flex: "none" }}>
        {top}
      </div>
      <div
        className="rsplit__divider"
        role="separator"
        aria-orientation="horizontal"
        onMouseDown={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
      />
      <div className="rsplit__pane" style={{ flex: 1, minHeight: 0 }}>
        {bottom}
      </div>
    </div>
  );
}

import { useEffect, useRef } from "react";
import { clamp01, currentLevel, drawWaveFrame, waveState } from "./meterMath";
import "../styles/meters.css";

export interface MicActivityWaveformProps {
  /** 0 to 1; values outside are clamped. */
  level: number;
  width?: number;
  height?: number;
}

function cssColor(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

const reducedMotionQuery = () =>
  typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

/** Vertical bars that pulse with the voice; no history, one smoothed level through fixed bar shapes. */
export function MicActivityWaveform({ level, width = 380, height = 112 }: MicActivityWaveformProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const latest = useRef({ level: clamp01(level), at: performance.now() });

  useEffect(() => {
    latest.current = { level: clamp01(level), at: performance.now() };
  }, [level]);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    el.width = Math.round(width * ratio);
    el.height = Math.round(height * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const colors = { success: cssColor("--success", "#1E8E3E"), frost: cssColor("--frost-deep", "#e4dccb") };
    const state = waveState(width);
    const reduced = reducedMotionQuery();
    let frame = 0;
    const tick = () => {
      const now = performance.now();
      const current = currentLevel(latest.current.level, latest.current.at, now);
      drawWaveFrame(ctx, state, current, width, height, colors, reduced?.matches ?? false);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [width, height]);

  return (
    <canvas
      ref={canvas}
      className="mic-waveform"
      role="img"
      aria-label="Microphone activity"
      style={{ width, height }}
    />
  );
}

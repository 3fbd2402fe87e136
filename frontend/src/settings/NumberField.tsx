// A number input that commits on leaving: whole numbers, clamped to its range; anything else is dropped.
import { useState } from "react";

/** The whole number a typed text commits, clamped to [min, max]; null when nothing commits. */
export function committedNumber(text: string | null, min: number, max: number): number | null {
  if (text === null || text.trim() === "") return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, Math.round(n)));
}

export function NumberField(p: { value: number; min: number; max: number; commit: (n: number) => void; label?: string }) {
  const [pending, setPending] = useState<string | null>(null);
  return (
    <input
      type="number"
      className="number-field"
      aria-label={p.label}
      value={pending ?? String(p.value)}
      min={p.min}
      max={p.max}
      onChange={(e) => setPending(e.target.value)}
      onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
      onBlur={() => {
        const n = committedNumber(pending, p.min, p.max);
        setPending(null);
        if (n !== null) p.commit(n);
      }}
    />
  );
}

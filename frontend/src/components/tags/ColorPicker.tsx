import { useRef, useState, type KeyboardEvent } from "react";
import { listMove } from "../useMenuKeys";
import { DEFAULT_TAG_COLOR, isHexColor, TAG_PALETTE, TAG_PALETTE_NAMES } from "./tagColors";

export function ColorPicker({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  const [hex, setHex] = useState(value);
  const swatches = useRef<HTMLDivElement>(null);
  const pick = (c: string) => {
    setHex(c);
    onChange(c);
  };
  const chosen = TAG_PALETTE.findIndex((c) => c.toLowerCase() === value.toLowerCase());
  // The swatches are one radio group, one Tab stop: the arrows choose the neighbour, as radios do.
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = Math.max(chosen, 0);
    const next = listMove(e.key, at, TAG_PALETTE.length, "horizontal") ?? listMove(e.key, at, TAG_PALETTE.length, "vertical");
    if (next === null) return;
    e.preventDefault();
    pick(TAG_PALETTE[next]);
    swatches.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  };
  return (
    <div className="color-picker">
      <div className="color-picker__swatches" role="radiogroup" aria-label="Preset colors" ref={swatches} onKeyDown={onKey}>
        {TAG_PALETTE.map((c, i) => (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={i === chosen}
            aria-label={TAG_PALETTE_NAMES[i]}
            tabIndex={i === Math.max(chosen, 0) ? 0 : -1}
            title={c}
            className={`color-picker__swatch${i === chosen ? " color-picker__swatch--sel" : ""}`}
            style={{ background: c }}
            onClick={() => pick(c)}
          />
        ))}
      </div>
      <input
        type="color"
        className="color-picker__native"
        aria-label="Pick a color"
        value={isHexColor(value) && value.length === 7 ? value : isHexColor(value) ? expand(value) : DEFAULT_TAG_COLOR}
        onChange={(e) => pick(e.target.value)}
      />
      <input
        type="text"
        className="color-picker__hex"
        placeholder="#RRGGBB"
        value={hex}
        onChange={(e) => {
          setHex(e.target.value);
          if (isHexColor(e.target.value)) onChange(e.target.value);
        }}
      />
      {!isHexColor(hex) && <span className="color-picker__invalid" style={{ color: "var(--danger)", fontSize: 12 }}>invalid hex</span>}
    </div>
  );
}

// The native field takes only #rrggbb.
const expand = (c: string) => `#${c[1]}${c[1]}${c[2]}${c[2]}${c[3]}${c[3]}`;

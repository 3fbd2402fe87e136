import { useState } from "react";
import { DEFAULT_TAG_COLOR, isHexColor, TAG_PALETTE } from "./tagColors";

export function ColorPicker({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  const [hex, setHex] = useState(value);
  const pick = (c: string) => {
    setHex(c);
    onChange(c);
  };
  return (
    <div className="color-picker">
      {TAG_PALETTE.map((c) => (
        <button
          key={c}
          type="button"
          title={c}
          className={`color-picker__swatch${c.toLowerCase() === value.toLowerCase() ? " color-picker__swatch--sel" : ""}`}
          style={{ background: c }}
          onClick={() => pick(c)}
        />
      ))}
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

import type { CSSProperties, MouseEvent } from "react";
import type { Tag } from "../../stores/tags";

export const tagColorStyle = (color: string) => ({ "--tag-color": color }) as CSSProperties;

export function TagChip({ tag, onEdit, onRemove }: { tag: Tag; onEdit?: () => void; onRemove?: () => void }) {
  const mark = (fn: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  };
  return (
    <span className="tag-chip" style={tagColorStyle(tag.color_hex)} data-tag={tag.name}>
      <span className="tag-chip__dot" />
      {tag.name}
      {onEdit && (
        <button type="button" className="btn-link tag-chip__pencil" title={`Edit ${tag.name} prompt`} aria-label={`Edit ${tag.name} prompt`} onClick={mark(onEdit)}>
          ✎
        </button>
      )}
      {onRemove && (
        <button type="button" className="btn-link tag-chip__x" title={`Remove ${tag.name}`} aria-label={`Remove ${tag.name}`} onClick={mark(onRemove)}>
          ×
        </button>
      )}
    </span>
  );
}

/** A tag as a toggle button (the library's filter and the import dialog). */
export function TagToggle({ tag, on, disabled, onToggle }: { tag: Tag; on: boolean; disabled?: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={`tag-chip tag-chip--button ${on ? "tag-chip--on" : "tag-chip--off"}`}
      style={tagColorStyle(tag.color_hex)}
      aria-pressed={on}
      disabled={disabled}
      onClick={onToggle}
    >
      <span className="tag-chip__dot" />
      {tag.name}
    </button>
  );
}

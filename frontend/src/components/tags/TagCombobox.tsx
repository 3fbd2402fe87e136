import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { readTags, refreshTags, type Tag } from "../../stores/tags";
import { ColorPicker } from "./ColorPicker";
import { DEFAULT_TAG_COLOR, offersCreate } from "./tagColors";
import { tagColorStyle } from "./TagChip";

/** The tags store as a React value. */
export function useTags(): Tag[] {
  const [tags, setTags] = useState<Tag[]>([]);
  useEffect(() => {
    const r = readTags(setTags);
    setTags(r.current);
    return r.remove;
  }, []);
  return tags;
}

export function TagCombobox({ exclude, onPick, disabled }: { exclude: string[]; onPick: (t: Tag) => void; disabled?: boolean }) {
  const all = useTags();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<Tag[]>([]);
  const [creating, setCreating] = useState(false);
  const [createMode, setCreateMode] = useState(false);
  const [color, setColor] = useState(DEFAULT_TAG_COLOR);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef("");

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) {
        setOpen(false);
        setCreateMode(false);
      }
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const q = query.trim();
  useEffect(() => {
    latest.current = q;
    if (q === "" || !open) return;
    api
      .searchTags(q)
      .then((r) => {
        if (latest.current === q) setFound(r);
      })
      .catch(() => undefined);
  }, [q, open]);

  const options = (q === "" ? all : found).filter((t) => !exclude.includes(t.id));
  const showCreate = offersCreate(query, options.map((o) => o.name));

  const choose = (t: Tag) => {
    onPick(t);
    setQuery("");
    setOpen(false);
  };
  const create = async () => {
    setCreating(true);
    setError(null);
    try {
      const t = await api.createTag({ name: q, color_hex: color });
      await refreshTags();
      onPick(t);
      setQuery("");
      setOpen(false);
      setCreateMode(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="tag-combobox" ref={box}>
      <input
        className="tag-combobox__input"
        placeholder="+ add tag"
        value={query}
        disabled={disabled}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          setQuery(e.target.value);
          setOpen(true);
          setCreateMode(false);
        }}
      />
      {open && (
        <div className="tag-combobox__menu" role="listbox">
          {options.map((t) => (
            <button key={t.id} type="button" className="tag-combobox__option btn-plain" role="option" onClick={() => choose(t)}>
              <span className="tag-chip__dot" style={tagColorStyle(t.color_hex)} />
              <span style={{ flex: 1 }}>{t.name}</span>
              <span className="meta">{t.use_count}×</span>
            </button>
          ))}
          {showCreate && !createMode && (
            <button type="button" className="tag-combobox__option tag-combobox__create btn-plain" onClick={() => setCreateMode(true)}>
              + create "{q}"
            </button>
          )}
          {showCreate && createMode && (
            <div className="tag-combobox__option tag-combobox__create-form" style={{ flexDirection: "column" }} onMouseDown={(e) => e.stopPropagation()}>
              <span>Color for "{q}"</span>
              <ColorPicker value={color} onChange={setColor} />
              {error && <span style={{ color: "var(--danger)" }}>{error}</span>}
              <div style={{ display: "flex", gap: 8 }}>
                <button type="button" className="btn btn--primary" disabled={creating} onClick={() => void create()}>
                  Create &amp; add
                </button>
                <button type="button" className="btn" disabled={creating} onClick={() => setCreateMode(false)}>
                  Cancel
                </button>
              </div>
            </div>
          )}
          {options.length === 0 && !showCreate && <div className="tag-combobox__option meta">no tags yet — type a name to create one</div>}
        </div>
      )}
    </div>
  );
}

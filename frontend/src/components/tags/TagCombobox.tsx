import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { readTags, refreshTags, type Tag } from "../../stores/tags";
import { ColorPicker } from "./ColorPicker";
import { DEFAULT_TAG_COLOR, nextTagColor, offersCreate } from "./tagColors";
import { tagColorStyle } from "./TagChip";
import { ignoreBackgroundFailure } from "../../api/failures";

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
  const [active, setActive] = useState(-1);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const latest = useRef("");
  const listId = useId();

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
    // A search that fails leaves the list of every tag in place.
    void ignoreBackgroundFailure(
      api
        .searchTags(q)
        .then((r) => {
          if (latest.current === q) setFound(r);
        }),
    );
  }, [q, open]);

  const options = (q === "" ? all : found).filter((t) => !exclude.includes(t.id));
  const showCreate = offersCreate(query, options.map((o) => o.name));
  const empty = emptyMenuText(all.length, options.length, showCreate);
  // A list only while it has options: one without any is no list (the form and the note stand beside it).
  const listed = options.length > 0 || (showCreate && !createMode);

  const close = () => {
    setOpen(false);
    setCreateMode(false);
    setActive(-1);
  };
  const choose = (t: Tag) => {
    onPick(t);
    setQuery("");
    setOpen(false);
    setActive(-1);
  };
  const startCreate = () => {
    setColor(nextTagColor(all.map((t) => t.color_hex)));
    setCreateMode(true);
  };
  // The listbox pattern: focus stays in the field; the arrows move the active option, Enter takes it
  // (or the creation entry, then creates), Escape closes the list.
  const entries = options.length + (showCreate ? 1 : 0);
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setOpen(true);
      if (entries === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((a) => (a < 0 ? (step > 0 ? 0 : entries - 1) : (a + step + entries) % entries));
    } else if (e.key === "Enter") {
      if (!open) return;
      e.preventDefault();
      if (createMode) void create();
      else if (active >= 0 && active < options.length) choose(options[active]);
      else if (showCreate && (active === options.length || options.length === 0)) startCreate();
    } else if (e.key === "Escape" && open) {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };
  const optionId = (i: number) => `${listId}-${i}`;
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
      // The form's button goes with the list: the field takes the focus back, ready for the next tag.
      input.current?.focus();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div
      className="tag-combobox"
      ref={box}
      // The list closes when the focus leaves for a control outside it (a press outside closes it too).
      onBlur={(e) => e.relatedTarget instanceof Node && !box.current?.contains(e.relatedTarget) && close()}
    >
      <input
        ref={input}
        className="tag-combobox__input"
        placeholder="+ add tag"
        aria-label="Add a tag"
        role="combobox"
        aria-expanded={open}
        aria-controls={listed ? listId : `${listId}-menu`}
        aria-autocomplete="list"
        aria-activedescendant={open && !createMode && active >= 0 && active < entries ? optionId(active) : undefined}
        value={query}
        disabled={disabled}
        // The list opens on the user's asking (a click, typing, the arrows), not on focus passing through.
        onClick={() => setOpen(true)}
        onKeyDown={onKey}
        onChange={(e) => {
          setQuery(e.target.value);
          setOpen(true);
          setCreateMode(false);
          setActive(-1);
        }}
      />
      {open && (
        <div className="tag-combobox__menu" id={`${listId}-menu`}>
          {listed && (
            <div role="listbox" id={listId} aria-label="Tags">
              {options.map((t, i) => (
                <button
                  key={t.id}
                  id={optionId(i)}
                  type="button"
                  tabIndex={-1}
                  className={`tag-combobox__option btn-plain${i === active ? " tag-combobox__option--active" : ""}`}
                  role="option"
                  aria-selected={i === active}
                  onClick={() => choose(t)}
                >
                  <span className="tag-chip__dot" style={tagColorStyle(t.color_hex)} />
                  <span style={{ flex: 1 }}>{t.name}</span>
                  <span className="meta">{t.use_count}×</span>
                </button>
              ))}
              {showCreate && !createMode && (
                <button
                  id={optionId(options.length)}
                  type="button"
                  tabIndex={-1}
                  role="option"
                  aria-selected={active === options.length}
                  className={`tag-combobox__option tag-combobox__create btn-plain${active === options.length ? " tag-combobox__option--active" : ""}`}
                  onClick={startCreate}
                >
                  + create "{q}"
                </button>
              )}
            </div>
          )}
          {/* The form is no option of the list: it holds controls of its own. */}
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
          {empty && (
            <div className="tag-combobox__option meta" role="status">
              {empty}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

/** What the open list says when it offers nothing: no tag exists yet, or every tag is on already. */
export function emptyMenuText(tagCount: number, optionCount: number, offersCreation: boolean): string | null {
  if (optionCount > 0 || offersCreation) return null;
  return tagCount === 0 ? "no tags yet — type a name to create one" : "all tags applied";
}

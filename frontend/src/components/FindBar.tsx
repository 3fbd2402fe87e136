import { useEffect, useRef, useState } from "react";
import { findHandler } from "../stores/findTarget";

type FindFn = (text: string, caseSensitive: boolean, backwards: boolean, wrap: boolean) => boolean;

export function FindBar() {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        setOpen(true);
        requestAnimationFrame(() => input.current?.select());
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const find = (backwards: boolean) => {
    if (!text) return;
    const offered = findHandler();
    if (offered && offered(text, backwards)) return;
    const f = (window as unknown as { find?: FindFn }).find;
    if (typeof f !== "function") return;
    f.call(window, text, false, backwards, true);
  };
  const close = () => {
    setOpen(false);
    window.getSelection()?.removeAllRanges();
  };

  if (!open) return null;
  return (
    <div className="findbar" role="search">
      <input
        ref={input}
        className="findbar__input"
        placeholder="Find in page…"
        autoFocus
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            find(e.shiftKey);
          } else if (e.key === "Escape") close();
        }}
      />
      <button className="findbar__btn" title="Previous (Shift+Enter)" aria-label="Previous match" onClick={() => find(true)}>
        ▲
      </button>
      <button className="findbar__btn" title="Next (Enter)" aria-label="Next match" onClick={() => find(false)}>
        ▼
      </button>
      <button className="findbar__btn" title="Close (Esc)" aria-label="Close find" onClick={close}>
        ✕
      </button>
    </div>
  );
}

// Escape closes the dialog on top: open dialogs stack, and only the last one opened hears the key.
import { useEffect, useRef } from "react";

const stack: Array<{ current: (() => void) | null }> = [];

function onKey(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.defaultPrevented || stack.length === 0) return;
  const close = stack[stack.length - 1].current;
  if (!close) return;
  e.preventDefault();
  close();
}

/** While mounted, Escape calls `close` (null: the dialog cannot be closed now, e.g. while it saves). */
export function useEscapeKey(close: (() => void) | null) {
  const ref = useRef(close);
  ref.current = close;
  useEffect(() => {
    const entry = ref;
    if (stack.length === 0) window.addEventListener("keydown", onKey);
    stack.push(entry);
    return () => {
      stack.splice(stack.indexOf(entry), 1);
      if (stack.length === 0) window.removeEventListener("keydown", onKey);
    };
  }, []);
}

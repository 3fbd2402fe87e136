// The keyboard of an open menu: its first item takes focus, the arrows, Home and End move between
// the items that can be used, Escape closes it, and focus goes back to the control that opened it.
import { useCallback, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { returnFocus } from "./useDialogFocus";

const items = (menu: HTMLElement) =>
  Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')).filter((e) => !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0);

/** The next item for a key, or null when the key is not one a menu moves with. */
export function menuMove(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  if (key === "ArrowDown") return at < 0 ? 0 : (at + 1) % count;
  if (key === "ArrowUp") return at < 0 ? count - 1 : (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

/** While `open`, the menu in `menu` is driven by keys; `close` ends it. Answers the menu's key
 * handler and `restore`, which gives focus back to the opener (call it before an item's action). */
export function useMenuKeys(menu: RefObject<HTMLElement | null>, open: boolean, close: () => void) {
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    if (!open) return;
    opener.current = document.activeElement;
    const first = menu.current ? items(menu.current)[0] : undefined;
    first?.focus();
    return () => {
      // An item that opened a dialog has moved focus there already.
      const at = document.activeElement;
      if (at === document.body || at === null || !at.isConnected) returnFocus(opener.current);
    };
  }, [open, menu]);

  const restore = useCallback(() => returnFocus(opener.current), []);

  const onKeyDown = useCallback(
    (e: ReactKeyboardEvent) => {
      const el = menu.current;
      if (!el) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        restore();
        close();
        return;
      }
      if (e.key === "Tab") {
        close();
        return;
      }
      const list = items(el);
      const next = menuMove(e.key, list.indexOf(document.activeElement as HTMLElement), list.length);
      if (next === null) return;
      e.preventDefault();
      e.stopPropagation();
      list[next].focus();
    },
    [menu, close, restore],
  );
  return { onKeyDown, restore };
}

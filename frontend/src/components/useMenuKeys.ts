// The keyboard of an open menu: its first item takes focus, the arrows, Home and End move between
// the items that can be used, Escape closes it, and focus goes back to the control that opened it.
// A tab list moves the same way along its row.
import { useCallback, useEffect, useLayoutEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { returnFocus } from "./useDialogFocus";

// The usable items of this menu itself, not those of a submenu inside it.
const items = (menu: HTMLElement) =>
  Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')).filter(
    (e) => e.parentElement?.closest('[role="menu"]') === menu && !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0,
  );

// The item that opens the submenu `sub`: the one beside it that says it has a menu.
const opensSubmenu = (sub: HTMLElement) => sub.parentElement?.querySelector<HTMLElement>(':scope > [aria-haspopup="menu"]') ?? null;

/** The next item for a key in a list laid out along `axis` (wrapping at both ends), or null when the
 * key is not one the list moves with. */
export function listMove(key: string, at: number, count: number, axis: "vertical" | "horizontal"): number | null {
  if (count === 0) return null;
  const [next, previous] = axis === "vertical" ? ["ArrowDown", "ArrowUp"] : ["ArrowRight", "ArrowLeft"];
  if (key === next) return at < 0 ? 0 : (at + 1) % count;
  if (key === previous) return at < 0 ? count - 1 : (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

/** A menu's items run top to bottom. */
export const menuMove = (key: string, at: number, count: number) => listMove(key, at, count, "vertical");

/** The tabs pattern: the chosen tab is the list's one Tab stop (give it tabIndex 0, the others -1);
 * Left and Right (Up and Down in a vertical list), Home and End choose a neighbour and move the focus
 * with it. */
export function onTabListKey<T>(
  e: ReactKeyboardEvent<HTMLElement>,
  tabs: readonly T[],
  current: T,
  choose: (t: T) => void,
  axis: "vertical" | "horizontal" = "horizontal",
) {
  const next = listMove(e.key, tabs.indexOf(current), tabs.length, axis);
  if (next === null) return;
  e.preventDefault();
  choose(tabs[next]);
  e.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')[next]?.focus();
}

/** While `open`, the menu in `menu` is driven by keys; `close` ends it. Answers the menu's key
 * handler and `restore`, which gives focus back to the opener (call it before an item's action).
 * A submenu is a [role=menu] beside its item (aria-haspopup="menu"), drawn while the item's click has
 * it open: Right opens it with its first item focused, Left and Escape close it (`closeSubmenu`) back
 * to that item. */
export function useMenuKeys(menu: RefObject<HTMLElement | null>, open: boolean, close: () => void, closeSubmenu?: () => void) {
  const opener = useRef<Element | null>(null);
  const opening = useRef<HTMLElement | null>(null);

  // After the render that drew a submenu opened by key, its first item takes focus.
  useLayoutEffect(() => {
    const item = opening.current;
    const sub = item?.parentElement?.querySelector<HTMLElement>(':scope > [role="menu"]');
    if (!item || !sub) return;
    opening.current = null;
    items(sub)[0]?.focus();
  });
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
      const at = document.activeElement as HTMLElement | null;
      const current = (at?.closest<HTMLElement>('[role="menu"]') ?? el) as HTMLElement;
      if (e.key === "ArrowRight" && at?.getAttribute("aria-haspopup") === "menu" && el.contains(at)) {
        e.preventDefault();
        e.stopPropagation();
        opening.current = at;
        if (at.getAttribute("aria-expanded") !== "true") at.click();
        else items(at.parentElement?.querySelector<HTMLElement>(':scope > [role="menu"]') ?? at)[0]?.focus();
        return;
      }
      if ((e.key === "ArrowLeft" || e.key === "Escape") && current !== el && el.contains(current)) {
        e.preventDefault();
        e.stopPropagation();
        opensSubmenu(current)?.focus();
        closeSubmenu?.();
        return;
      }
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
      const list = items(current);
      const next = menuMove(e.key, list.indexOf(document.activeElement as HTMLElement), list.length);
      if (next === null) return;
      e.preventDefault();
      e.stopPropagation();
      list[next].focus();
    },
    [menu, close, restore, closeSubmenu],
  );
  return { onKeyDown, restore };
}

// Where the keyboard focus goes when the control holding it goes away (a step replaced by the next, a
// row redrawn after a reload, a dialog whose opener is gone): to the next thing the user acts on,
// rather than the page's body or the main area, which show no ring.
import { tabStops } from "./useDialogFocus";

/** Whether the focus has nowhere useful to be: nothing, the body, an element gone from the page, or
 * the main area that a replaced view leaves it on. */
export function focusDropped(): boolean {
  const at = document.activeElement;
  return at === null || at === document.body || !at.isConnected || at.id === "main-content";
}

/** The first Tab stop inside `root`, if any. */
export const firstStop = (root: HTMLElement | null | undefined): HTMLElement | null => (root ? (tabStops(root)[0] ?? null) : null);

let pending: (() => void) | null = null;

/**
 * Until the user's next key or pointer press, whenever the focus is dropped while `find` answers an
 * element, that element takes it. The page may still be redrawing: each change is looked at, so a
 * target that appears later (a list reloaded, a step loaded) is waited for, and one redrawn after it
 * took the focus takes it again. One landing is pending at a time: a new one replaces the last.
 * Answers a function that cancels it.
 */
export function landFocus(find: () => HTMLElement | null | undefined): () => void {
  pending?.();
  const observer = new MutationObserver(() => check());
  const end = () => {
    observer.disconnect();
    window.removeEventListener("keydown", end, true);
    window.removeEventListener("pointerdown", end, true);
    if (pending === end) pending = null;
  };
  const check = () => {
    if (!focusDropped()) return;
    find()?.focus();
  };
  pending = end;
  // A control enabled or shown again counts as a change: it may be the target.
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "tabindex", "hidden", "class"] });
  window.addEventListener("keydown", end, true);
  window.addEventListener("pointerdown", end, true);
  check();
  return end;
}

// A modal dialog keeps the keyboard inside it and, when it closes, gives focus back to the control
// that opened it (a control gone by then leaves focus with the page's main area).
import { useEffect, useRef, type RefObject } from "react";

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

/** The element's own Tab stops, in document order, skipping what is not drawn. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((e) => e.getClientRects().length > 0);
}

/** Gives focus back to `el` when it is still on the page, else to the main area. */
export function returnFocus(el: Element | null) {
  if (el instanceof HTMLElement && el.isConnected && el !== document.body) el.focus();
  else document.querySelector<HTMLElement>("#main-content")?.focus();
}

export function useDialogFocus(dialog: RefObject<HTMLElement | null>) {
  // Taken while the dialog is first drawn: the fields inside take focus before any effect here runs.
  const openedFrom = useRef<Element | null | undefined>(undefined);
  if (openedFrom.current === undefined) openedFrom.current = document.activeElement;
  useEffect(() => {
    const opener = openedFrom.current ?? null;
    const el = dialog.current;
    // The dialog itself takes the focus when nothing in it has: a control focused at once would take
    // the rest of the key press that opened the dialog (Enter's activation comes after its keydown).
    const holdFocus = () => {
      if (!el) return;
      if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
      el.focus();
    };
    if (el && !el.contains(document.activeElement)) holdFocus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || !el) return;
      const stops = tabStops(el);
      if (stops.length === 0) {
        e.preventDefault();
        return;
      }
      const first = stops[0];
      const last = stops[stops.length - 1];
      const inside = el.contains(document.activeElement);
      if (e.shiftKey && (!inside || document.activeElement === first || document.activeElement === el)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    el?.addEventListener("keydown", onKey);
    // A Tab from outside (focus that escaped to the page behind) is brought back too.
    const onFocusIn = (e: FocusEvent) => {
      if (el && e.target instanceof Node && !el.contains(e.target) && isTopDialog(el)) holdFocus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => {
      el?.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocusIn);
      returnFocus(opener);
    };
  }, [dialog]);
}

// Stacked dialogs: only the last one drawn holds the focus.
function isTopDialog(el: HTMLElement) {
  const all = document.querySelectorAll('[role="dialog"][aria-modal="true"], [role="alertdialog"][aria-modal="true"]');
  return all.length === 0 || all[all.length - 1] === el;
}

// A React root on a fresh element for each test of the file, and typing as a user does.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface ReactHost {
  host: HTMLDivElement;
  root: Root;
}

/** Registers the mount and unmount around every test of the calling file or block. */
export function useReactHost(): ReactHost {
  const h = {} as ReactHost;
  beforeEach(() => {
    h.host = document.createElement("div");
    document.body.appendChild(h.host);
    h.root = createRoot(h.host);
  });
  afterEach(() => {
    act(() => h.root.unmount());
    h.host.remove();
  });
  return h;
}

/** Sets the input's value through React's own setter, so its change handler runs. */
export function typeInto(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// One element and React root per test, unmounted after it; helpers that wait for answers and find things.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function domHost() {
  let host!: HTMLDivElement;
  let root!: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });
  return {
    host: () => host,
    render: (el: JSX.Element) => act(() => root.render(el)),
    /** Lets pending answers and the renders they cause land. */
    settle: () => act(async () => await new Promise((r) => setTimeout(r, 0))),
    $: <T extends Element = HTMLElement>(s: string) => host.querySelector<T>(s),
    button: (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent!.includes(text)) as HTMLButtonElement,
  };
}

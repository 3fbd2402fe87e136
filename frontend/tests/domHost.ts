// The per-test React host with helpers that wait for answers and find things.
import { act } from "react";
import { useReactHost } from "./reactHost";

export function domHost() {
  const h = useReactHost();
  return {
    host: () => h.host,
    render: (el: JSX.Element) => act(() => h.root.render(el)),
    /** Lets pending answers and the renders they cause land. */
    settle: () => act(async () => await new Promise((r) => setTimeout(r, 0))),
    $: <T extends Element = HTMLElement>(s: string) => h.host.querySelector<T>(s),
    button: (text: string) => [...h.host.querySelectorAll("button")].find((b) => b.textContent!.includes(text)) as HTMLButtonElement,
  };
}

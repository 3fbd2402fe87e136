// A search hit in the summary: the first block holding a query word comes to the centre and glows.
import { useEffect, type RefObject } from "react";
import { queryWords } from "./transcript";

/** CONTENT is what the box shows: a new one looks again. */
export function useFoundBlock(box: RefObject<HTMLElement>, shown: boolean, query: string | null, content: unknown) {
  useEffect(() => {
    const words = queryWords(query);
    if (!shown || words.length === 0 || !box.current) return;
    const blocks = [...box.current.querySelectorAll<HTMLElement>(".markdown-view :is(p, li, h1, h2, h3)")];
    const hit = blocks.find((b) => words.some((w) => (b.textContent ?? "").toLowerCase().includes(w)));
    if (!hit) return;
    const raf = requestAnimationFrame(() => hit.scrollIntoView?.({ block: "center", behavior: "smooth" }));
    hit.classList.add("md-found");
    const t = setTimeout(() => hit.classList.remove("md-found"), 2400);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(t);
      hit.classList.remove("md-found");
    };
  }, [box, shown, query, content]);
}

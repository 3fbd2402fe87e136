// A view that draws only part of its rows (the transcript) offers the find bar its own search; the
// bar falls back to the page's find when none is offered.
export type FindHandler = (text: string, backwards: boolean) => boolean;

let handler: FindHandler | null = null;

/** Sets the handler and answers its remover (which leaves a newer handler in place). */
export function offerFind(h: FindHandler): () => void {
  handler = h;
  return () => {
    if (handler === h) handler = null;
  };
}

export const findHandler = () => handler;

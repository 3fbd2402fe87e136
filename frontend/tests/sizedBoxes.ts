// The virtualizer draws what fits its scroll box; jsdom lays nothing out, so every box gets a size.
import { afterAll, beforeAll } from "vitest";

export function sizedBoxes(px = 800) {
  const sized = ["clientHeight", "clientWidth", "offsetHeight", "offsetWidth"] as const;
  const saved = sized.map((k) => Object.getOwnPropertyDescriptor(HTMLElement.prototype, k));
  beforeAll(() => sized.forEach((k) => Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => px })));
  afterAll(() =>
    sized.forEach((k, i) => {
      const d = saved[i];
      if (d) Object.defineProperty(HTMLElement.prototype, k, d);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
    }),
  );
}

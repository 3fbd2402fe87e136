// The finalize progress card as the flows read it.
import { until } from "./harness.mjs";

export const CARD = '.bgfin-toast[data-notice-id="session-status"]';

/** The card's title, body, bar width (share of the track) and action labels; null when not shown. */
export const card = (page) =>
  page
    .$eval(CARD, (e) => {
      const bar = e.querySelector(".bgfin-toast__bar:not(.bgfin-toast__bar--indeterminate)");
      const track = e.querySelector(".bgfin-toast__track");
      return {
        title: e.querySelector(".bgfin-toast__title").textContent,
        body: e.querySelector(".bgfin-toast__body")?.textContent ?? null,
        bar: bar && track ? Math.round((bar.getBoundingClientRect().width / track.getBoundingClientRect().width) * 100) : null,
        actions: [...e.querySelectorAll(".bgfin-action")].map((b) => b.textContent),
      };
    })
    .catch(() => null);

/** Waits (at most `ms`) until the card shows the given fields; answers the card. A card that never
 * comes is reported with what was shown last. */
export async function cardShows(page, fields, what, ms = 10000) {
  let last = null;
  try {
    return await until(async () => {
      const c = (last = await card(page));
      return c && Object.entries(fields).every(([k, v]) => JSON.stringify(c[k]) === JSON.stringify(v)) && c;
    }, what, ms);
  } catch (e) {
    throw new Error(`${e.message}; the card showed ${JSON.stringify(last)}`);
  }
}

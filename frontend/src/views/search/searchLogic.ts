// The search view's rules: query terms, highlighting, question mode, the request and the labels.
import type { SessionTab } from "../session/sessionLogic";
import { formatHms } from "../../api/format";
import type { SearchRequest } from "../../api/commands";

export type { SearchMatch, SearchHit } from "../../api/answers";

/** Splits a query: a double quote ends the term and toggles quoting; outside quotes white space ends it. */
export function queryTerms(query: string): string[] {
  const terms: string[] = [];
  let cur = "";
  let quoted = false;
  const end = () => {
    const t = cur.trim();
    if (t !== "") terms.push(t);
    cur = "";
  };
  for (const ch of query) {
    if (ch === '"') {
      end();
      quoted = !quoted;
    } else if (!quoted && /\s/u.test(ch)) end();
    else cur += ch;
  }
  end();
  return terms;
}

export interface Piece {
  text: string;
  mark: boolean;
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");

/** A matcher for the terms taken literally, ignoring case; longer terms win where two start together. */
export function termMatcher(terms: readonly string[]): RegExp | null {
  const uniq = [...new Set(terms.filter((t) => t !== ""))].sort((a, b) => b.length - a.length);
  return uniq.length === 0 ? null : new RegExp(uniq.map(escapeRe).join("|"), "giu");
}

/** The text cut into plain and matched pieces; joined they give the text back unchanged. */
export function highlightPieces(text: string, re: RegExp | null): Piece[] {
  if (!re || text === "") return text === "" ? [] : [{ text, mark: false }];
  const out: Piece[] = [];
  let at = 0;
  re.lastIndex = 0;
  for (const m of text.matchAll(re)) {
    const i = m.index ?? 0;
    if (m[0] === "") continue;
    if (i > at) out.push({ text: text.slice(at, i), mark: false });
    out.push({ text: m[0], mark: true });
    at = i + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at), mark: false });
  return out;
}

export const isQuestion = (query: string) => query.trim().endsWith("?");

/** The Ask button's minimum, not counting the closing question mark (three letters and "?" are too short);
 * Enter in the field asks at any length. */
export const ASK_MIN_CHARS = 4;
export const canPressAsk = (query: string, asking: boolean) => !asking && query.trim().replace(/\?$/, "").length >= ASK_MIN_CHARS;

/** A YYYY-MM-DD input read as the local midnight starting that day, in Unix seconds. */
function localMidnight(day: string, plusDays = 0): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + plusDays);
  return Math.floor(d.getTime() / 1000);
}

/** The filter's range in local days: "From"'s first second through "To"'s last (23 or 25 hours on a clock change). */
export function dateRange(from: string, to: string): { date_from?: number; date_to?: number } {
  const out: { date_from?: number; date_to?: number } = {};
  const f = localMidnight(from);
  if (f !== null) out.date_from = f;
  const t = localMidnight(to, 1);
  if (t !== null) out.date_to = t - 1;
  return out;
}

export type { SearchRequest };

export function searchRequest(query: string, tagIds: Iterable<string>, contactIds: Iterable<string>, from: string, to: string): SearchRequest {
  const req: SearchRequest = {};
  const q = query.trim();
  if (q !== "") req.query = q;
  const tags = [...tagIds];
  if (tags.length > 0) req.tag_ids = tags;
  const people = [...contactIds];
  if (people.length > 0) req.contact_ids = people;
  return { ...req, ...dateRange(from, to) };
}

/** Selected tags plus one per date set; people are not counted. */
export const activeFilterCount = (tagCount: number, from: string, to: string) => tagCount + (from !== "" ? 1 : 0) + (to !== "" ? 1 : 0);

export const matchCount = (n: number) => `${n} ${n === 1 ? "match" : "matches"}`;

const SOURCES: Record<string, { label: string; tab?: SessionTab }> = {
  title: { label: "title" },
  transcript: { label: "transcript", tab: "transcript" },
  summary: { label: "summary", tab: "summary" },
  notes: { label: "notes", tab: "notes" },
  action: { label: "action item", tab: "summary" },
  attendee: { label: "attendee", tab: "participants" },
  tag: { label: "tag", tab: "participants" },
  chapter: { label: "chapter", tab: "transcript" },
  metadata: { label: "—" },
};

export function sourceLabel(source: string): string {
  return Object.hasOwn(SOURCES, source) ? SOURCES[source].label : source;
}

export function sourceTab(source: string): SessionTab | undefined {
  return Object.hasOwn(SOURCES, source) ? SOURCES[source].tab : undefined;
}

const dayFmt = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" });
export const hitDate = (unix: number) => dayFmt.format(new Date(unix * 1000));

/** A citation's link text: title (or id), then the local date and the moment when known. */
export function citationLabel(c: { session_id: string; session_title: string | null; created_at_unix_seconds: number | null; start_ms: number | null }): string {
  const title = c.session_title ?? "";
  let s = title.trim() !== "" ? title : c.session_id;
  if (c.created_at_unix_seconds !== null && c.created_at_unix_seconds !== undefined) s += ` · ${hitDate(c.created_at_unix_seconds)}`;
  if (c.start_ms !== null && c.start_ms !== undefined) s += ` · ${formatHms(c.start_ms / 1000)} ▸`;
  return s;
}

/** A snippet cut out of a longer text starts and ends on whole words: the pieces of words at a cut
 * ("…nday we met") are dropped, the ellipsis kept. Marked-up words are left as they are. */
export function wholeWordSnippet(snippet: string): string {
  return snippet.replace(/^…[^\s*_[\]]{1,24}\s+/u, "…").replace(/\s+[^\s*_[\]]{1,24}…$/u, "…");
}

export const EXCERPT_MAX = 220;
export function cutExcerpt(text: string): string {
  const chars = [...text];
  return chars.length > EXCERPT_MAX ? wholeWordSnippet(chars.slice(0, EXCERPT_MAX).join("") + "…") : text;
}

/** The passages a question's answer counts, as a reader would say it. */
export const answerScope = (meetings: number, passages: number) =>
  `searched ${meetings} ${meetings === 1 ? "meeting" : "meetings"}, ${passages} ${passages === 1 ? "passage" : "passages"}`;

// Sources the answer does not cite and that barely match the question say nothing to the reader.
export const SOURCE_MIN_SCORE = 0.1;
/** The citations worth listing: every one the answer cites by number, and the rest that match well. */
export function listedSources<T extends { score?: number | null }>(cites: T[], answer: string): T[] {
  const cited = new Set([...answer.matchAll(/\[(\d+)\]/g)].map((m) => Number(m[1])));
  return cites.filter((c, i) => cited.has(i + 1) || Number(c.score ?? 0) >= SOURCE_MIN_SCORE);
}

/** Names compared ignoring case and accents. */
const collator = new Intl.Collator(undefined, { sensitivity: "base" });
export const byName = <T>(key: (t: T) => string) => (a: T, b: T) => collator.compare(key(a), key(b));

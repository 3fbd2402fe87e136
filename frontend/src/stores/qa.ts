// The library question: one record at page level, so an answer keeps streaming while the user works
// elsewhere and the root can show a notice for it.
import { api } from "../api/client";
import { errorText } from "../api/format";
import type { QaAnswer } from "../api/answers";

export type QaStatus = "idle" | "asking" | "done" | "error" | "cancelled";

export type { QaCitation, QaAnswer } from "../api/answers";

export interface QaRecord {
  status: QaStatus;
  query: string | null;
  answer: QaAnswer | null;
  error: string | null;
  partial: string;
  /** While the question still indexes meetings: how many of the library's it has walked. */
  indexing: { done: number; total: number } | null;
}

const IDLE: QaRecord = { status: "idle", query: null, answer: null, error: null, partial: "", indexing: null };

let record: QaRecord = IDLE;
// Bumped by every ask, cancel and reset: an answer whose number is no longer current is dropped.
let counter = 0;
const listeners = new Set<() => void>();

function set(next: QaRecord) {
  record = next;
  for (const l of [...listeners]) l();
}

export const qaStore = {
  current: (): QaRecord => record,

  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },

  ask(text: string) {
    const query = text.trim();
    if (query === "" || record.status === "asking") return;
    const mine = ++counter;
    set({ status: "asking", query, answer: null, error: null, partial: "", indexing: null });
    api
      .qaAskStream(
        { query },
        (piece) => {
          if (mine === counter) set({ ...record, partial: record.partial + piece });
        },
        (done, total) => {
          if (mine === counter) set({ ...record, indexing: { done, total } });
        },
      )
      .then(
        (answer) => {
          if (mine === counter) set({ status: "done", query, answer, error: null, partial: "", indexing: null });
        },
        (e) => {
          if (mine === counter) set({ status: "error", query, answer: null, error: errorText(e), partial: "", indexing: null });
        },
      );
  },

  /** Stops waiting for the pending answer; the back end's request runs on and is ignored. */
  cancel() {
    if (record.status !== "asking") return;
    counter++;
    set({ status: "cancelled", query: record.query, answer: null, error: null, partial: "", indexing: null });
  },

  reset() {
    counter++;
    set(IDLE);
  },
};

export type QaStore = typeof qaStore;

// The tag list, reloaded on every library change.
import { api } from "../api/client";
import { subscribeLibraryChanged } from "./libraryChanged";
import type { Tag } from "../api/answers";

export type { Tag } from "../api/answers";

let tags: Tag[] | null = null;
let wired = false;
const listeners = new Set<(t: Tag[]) => void>();

export async function refreshTags(): Promise<void> {
  try {
    const list = await api.listTags();
    tags = list;
    for (const l of [...listeners]) l(list);
  } catch {
    // The stored list stays.
  }
}

/** Registers a reader: answers the current list (empty before the first load) and the remover. */
export function readTags(listener: (t: Tag[]) => void): { current: Tag[]; remove: () => void } {
  if (!wired) {
    wired = true;
    subscribeLibraryChanged(() => void refreshTags());
  }
  listeners.add(listener);
  if (tags === null) void refreshTags();
  return { current: tags ?? [], remove: () => listeners.delete(listener) };
}

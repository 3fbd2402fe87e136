// The tag list, reloaded on every library change.
import { api } from "../api/client";
import { subscribeLibraryChanged } from "./libraryChanged";

export interface Tag {
  id: string;
  name: string;
  color_hex: string;
  created_at_unix_seconds: number;
  use_count: number;
  vocab_md?: string;
  prompt_md?: string;
}

let tags: Tag[] | null = null;
let wired = false;
const listeners = new Set<(t: Tag[]) => void>();

export async function refreshTags(): Promise<void> {
  try {
    const list = (await api.listTags()) as Tag[];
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

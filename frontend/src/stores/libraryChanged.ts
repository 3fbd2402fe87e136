// "library:changed" fanned out to the views; a page that becomes visible asks every view to reload.
import { listen } from "../api/bridge";
import { onBecameVisible } from "./visibility";

export interface LibraryEvent {
  kind: string;
  session_id: string;
}

const listeners = new Set<(e: LibraryEvent) => void>();
let attached = false;

function fan(e: LibraryEvent) {
  for (const l of [...listeners]) l(e);
}

export function subscribeLibraryChanged(listener: (e: LibraryEvent) => void): () => void {
  if (!attached) {
    attached = true;
    listen<LibraryEvent>("library:changed", (e) => fan(e.payload)).catch(() => {
      attached = false;
    });
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}

onBecameVisible(() => fan({ kind: "updated", session_id: "" }));

// "library:changed" fanned out to the views. Another process (an import or an edit from the command
// line, a second program) announces nothing here, so a page the user comes back to (visible again, or
// its window focused) asks every view to reload. So does the subscription once it is made: a change
// announced after a view's first load and before then (the start-up sweep finishing a meeting as the
// page opens) would otherwise stay unseen.
import { listen } from "../api/bridge";
import { ignoreBackgroundFailure } from "../api/failures";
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
    // A refused subscription is asked for again by the next view that subscribes; until then a
    // page the user comes back to still reloads.
    void ignoreBackgroundFailure(
      listen<LibraryEvent>("library:changed", (e) => fan(e.payload)),
      null,
    ).then((stop) => {
      if (stop === null) attached = false;
      else fan({ kind: "updated", session_id: "" });
    });
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const cameBack = () => fan({ kind: "updated", session_id: "" });
onBecameVisible(cameBack);
window.addEventListener("focus", () => document.visibilityState === "visible" && cameBack());

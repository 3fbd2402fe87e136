// The speaker-label gate's open state, and when its speakers count as labelled.
import type { Title } from "./phase";

export interface LabelGateState {
  open: boolean;
  sessionId?: string;
  title?: Title;
}

let gate: LabelGateState = { open: false };
const listeners = new Set<() => void>();
const tell = () => [...listeners].forEach((l) => l());

export function openLabelGate(sessionId: string, title: Title) {
  gate = { open: true, sessionId, title };
  tell();
}

export function closeLabelGate() {
  gate = { open: false };
  tell();
}

/** A name was given or changed in the gate: whoever counts the voices left counts again. */
export const noteLabelsChanged = () => tell();

export const currentLabelGate = () => gate;

export function subscribeLabelGate(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export interface GateSpeaker {
  cluster_id?: number;
  is_user_labeled?: boolean;
  match_confidence?: number | null;
}

/** A matched voice below this confidence still needs a look from the user. */
export const LABEL_CONFIDENCE = 0.7;

export const speakerLabelled = (s: GateSpeaker) =>
  s.is_user_labeled === true && (s.match_confidence === undefined || s.match_confidence === null || s.match_confidence >= LABEL_CONFIDENCE);

/** "Save" once every speaker has a name; an empty list has nothing labelled yet. */
export const allLabelled = (speakers: GateSpeaker[]) => speakers.length > 0 && speakers.every(speakerLabelled);

/** The new voices still without a name: the clusters the cascade stopped for, less those the speaker
 * list now shows as labelled. */
export const voicesLeftToLabel = (clusters: number[], speakers: GateSpeaker[]) =>
  clusters.filter((c) => !speakers.some((s) => s.cluster_id === c && speakerLabelled(s)));

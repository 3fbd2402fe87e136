// The workflow records exactly as the engine reads them, and the editor's pure rules over them.

import type { ConditionNode, GroupNode, LeafNode, Step, Trigger, Workflow } from "../../api/answers";

export type { ConditionNode, GroupNode, LeafNode, PushStep, RunPromptStep, Step, Trigger, Workflow } from "../../api/answers";

export interface Named {
  id: string;
  name: string;
}

export const TRIGGERS: ReadonlyArray<{ id: Trigger; label: string; dot: string }> = [
  { id: "finalized", label: "Recording finalized", dot: "var(--gold)" },
  { id: "deleted", label: "Recording deleted", dot: "var(--text-dim)" },
  { id: "imported", label: "Session imported", dot: "var(--gold-text)" },
  { id: "finalize_failed", label: "Processing failed", dot: "var(--danger)" },
];

/** Groups nest at most this many levels below the root (the root is depth 0). */
export const MAX_GROUP_DEPTH = 6;

export const TRIGGER_WARNING = "Run-prompt steps need the Recording-finalized trigger — remove them or switch back.";
export const NO_DESTINATIONS = "No destinations — add one in Settings → Integrations.";

export const triggerInfo = (t: string) => TRIGGERS.find((x) => x.id === t);
export const isGroup = (n: ConditionNode): n is GroupNode => n.type === "all" || n.type === "any";
export const canAddGroup = (depth: number) => depth < MAX_GROUP_DEPTH;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** "When recording finalized · 3 conditions · 2 steps"; a root that is a single leaf counts 1. */
export function summaryLine(w: Pick<Workflow, "trigger" | "condition" | "actions">): string {
  const n = w.condition && isGroup(w.condition) ? (w.condition.children ?? []).length : 1;
  const label = (triggerInfo(w.trigger)?.label ?? String(w.trigger)).toLowerCase();
  const conditions = n === 0 ? "every recording" : plural(n, "condition");
  return `When ${label} · ${conditions} · ${plural((w.actions ?? []).length, "step")}`;
}

export const newWorkflow = (): Workflow => ({
  id: "",
  name: "",
  enabled: true,
  trigger: "finalized",
  condition: { type: "all", children: [] },
  actions: [],
  created_at_unix_seconds: 0,
});

export type LeafKind = "tag" | "participant" | "title";
export function newLeaf(kind: LeafKind): LeafNode {
  if (kind === "tag") return { type: "has_tag", tag_id: "" };
  if (kind === "participant") return { type: "has_participant", contact_id: "" };
  return { type: "title_contains", needle: "" };
}

export function newStep(kind: Step["type"], destinations: Named[]): Step {
  if (kind === "run_prompt") return { type: "run_prompt", prompt_id: "", send_to_integration: null, write_to_dir: null };
  return { type: "push_integration", integration_id: destinations[0]?.id ?? "" };
}

/** The steps with step `i` swapped with its neighbour `i + delta`; out of range leaves them as they are. */
export function moveStep<T>(steps: T[], i: number, delta: -1 | 1): T[] {
  const j = i + delta;
  if (i < 0 || i >= steps.length || j < 0 || j >= steps.length) return steps;
  const out = [...steps];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

/** Run-prompt steps read the transcript, which only the finalized trigger has. */
export const triggerBlocks = (trigger: Trigger, steps: Step[]) => trigger !== "finalized" && steps.some((s) => s.type === "run_prompt");

/** Which kinds "+ step" offers for a trigger. */
export const stepKinds = (trigger: Trigger): Step["type"][] => (trigger === "finalized" ? ["run_prompt", "push_integration"] : ["push_integration"]);

/** The record `workflow_upsert` gets: the edited fields over the record as it came. */
export function saveRecord(
  original: Workflow,
  edits: { name: string; trigger: Trigger; condition: ConditionNode; actions: Step[] },
): Workflow {
  return { ...original, name: edits.name, trigger: edits.trigger, condition: edits.condition, actions: edits.actions };
}

/** Which of a leaf's ids is known: "empty", "known" or "missing". */
export function leafChoice(id: string, known: { id: string }[]): "empty" | "known" | "missing" {
  if (id === "") return "empty";
  return known.some((k) => k.id === id) ? "known" : "missing";
}

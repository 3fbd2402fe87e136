// The condition tree, one editor per node, drawn recursively: groups hold leaves and further groups.
import { useState } from "react";
import { TagChip } from "../../components/tags/TagChip";
import { TagCombobox, useTags } from "../../components/tags/TagCombobox";
import { ChoiceSelect } from "./ChoiceSelect";
import { canAddGroup, isGroup, leafChoice, newLeaf, type ConditionNode, type GroupNode, type LeafKind, type LeafNode } from "./workflowLogic";

export interface Contact {
  id: string;
  display_name: string;
}

export function ConditionGroupEditor(p: { node: ConditionNode; depth: number; contacts: Contact[]; onChange: (n: ConditionNode) => void }) {
  const [adding, setAdding] = useState(false);
  if (!isGroup(p.node)) return <ConditionLeafEditor node={p.node} contacts={p.contacts} onChange={p.onChange} />;
  const group: GroupNode = p.node;
  const children = group.children ?? [];
  const set = (next: ConditionNode[]) => p.onChange({ ...group, children: next });
  const add = (kind: LeafKind) => {
    set([...children, newLeaf(kind)]);
    setAdding(false);
  };
  const nested = p.depth > 0;
  return (
    <div className={nested ? `wf-group wf-group--nested wf-group--${group.type}` : "wf-group"} data-depth={p.depth}>
      <div className="wf-group__head">
        <select aria-label="Group match mode" value={group.type} onChange={(e) => p.onChange({ ...group, type: e.target.value as GroupNode["type"] })}>
          <option value="all">ALL of</option>
          <option value="any">ANY of</option>
        </select>
        {!nested && children.length === 0 && <span className="meta">No conditions = runs for every recording.</span>}
      </div>
      {children.map((c, i) => (
        <div className="wf-group__child" key={i}>
          <ConditionGroupEditor node={c} depth={p.depth + 1} contacts={p.contacts} onChange={(n) => set(children.map((x, j) => (j === i ? n : x)))} />
          <button type="button" className="btn-link wf-remove" title="Remove" aria-label="Remove" onClick={() => set(children.filter((_, j) => j !== i))}>
            ✕
          </button>
        </div>
      ))}
      <div className="wf-group__add">
        {adding ? (
          <>
            <button type="button" className="btn" onClick={() => add("tag")}>
              Tag
            </button>
            <button type="button" className="btn" onClick={() => add("participant")}>
              Participant
            </button>
            <button type="button" className="btn" onClick={() => add("title")}>
              Title contains
            </button>
          </>
        ) : (
          <button type="button" className="btn-link" onClick={() => setAdding(true)}>
            + condition
          </button>
        )}
        {canAddGroup(p.depth) && (
          <button type="button" className="btn-link" onClick={() => set([...children, { type: "any", children: [] }])}>
            + group
          </button>
        )}
      </div>
    </div>
  );
}

export function ConditionLeafEditor(p: { node: LeafNode; contacts: Contact[]; onChange: (n: ConditionNode) => void }) {
  const tags = useTags();
  const n = p.node;
  if (n.type === "has_tag") {
    const choice = leafChoice(n.tag_id, tags);
    const tag = tags.find((t) => t.id === n.tag_id);
    return (
      <div className="wf-leaf" data-kind="tag">
        <span className="wf-leaf__word">tag is</span>
        {choice === "empty" && <TagCombobox exclude={[]} onPick={(t) => p.onChange({ ...n, tag_id: t.id })} />}
        {choice === "known" && tag && <TagChip tag={tag} onRemove={() => p.onChange({ ...n, tag_id: "" })} />}
        {choice === "missing" && <em className="meta">missing tag</em>}
      </div>
    );
  }
  if (n.type === "has_participant") {
    const choice = leafChoice(n.contact_id, p.contacts);
    return (
      <div className="wf-leaf" data-kind="participant">
        <span className="wf-leaf__word">participant is</span>
        {choice === "missing" ? (
          <em className="meta">missing contact</em>
        ) : (
          <ChoiceSelect
            label="Participant"
            empty="Choose a person…"
            value={n.contact_id}
            options={p.contacts.map((c) => ({ id: c.id, name: c.display_name }))}
            onChange={(id) => p.onChange({ ...n, contact_id: id })}
          />
        )}
      </div>
    );
  }
  return (
    <div className="wf-leaf" data-kind="title">
      <span className="wf-leaf__word">title contains</span>
      <input type="text" placeholder="e.g. design spec" value={n.needle} onChange={(e) => p.onChange({ ...n, needle: e.target.value })} />
    </div>
  );
}

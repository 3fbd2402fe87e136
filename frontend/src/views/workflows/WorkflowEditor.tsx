// One workflow open for editing: name, trigger, condition tree and steps; nothing is sent until Save.
import { useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { ConditionGroupEditor, type Contact } from "./ConditionGroupEditor";
import { StepsEditor } from "./StepsEditor";
import { saveRecord, TRIGGER_WARNING, TRIGGERS, triggerBlocks, type Named, type Trigger, type Workflow } from "./workflowLogic";

export interface WorkflowEditorProps {
  workflow: Workflow;
  prompts: Named[];
  destinations: Named[];
  contacts: Contact[];
  onSaved: () => void;
  onCancel: () => void;
}

export function WorkflowEditor(p: WorkflowEditorProps) {
  const w = p.workflow;
  const [name, setName] = useState(w.name);
  const [trigger, setTrigger] = useState<Trigger>(w.trigger);
  const [condition, setCondition] = useState(w.condition);
  const [actions, setActions] = useState(w.actions ?? []);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blocked = triggerBlocks(trigger, actions);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await api.workflowUpsert(saveRecord(w, { name, trigger, condition, actions }));
      p.onSaved();
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  return (
    <div className="wf-editor surface">
      <h2 className="wf-editor__title">{w.id === "" ? "New workflow" : `Edit “${w.name}”`}</h2>
      <label className="wf-editor__field">
        <span className="wf-editor__label">Name</span>
        <input type="text" placeholder="e.g. Client A design specs" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="wf-editor__field">
        <span className="wf-editor__label">When</span>
        <select className="wf-editor__trigger" aria-label="Trigger" value={trigger} onChange={(e) => setTrigger(e.target.value as Trigger)}>
          {TRIGGERS.map((t) => (
            <option key={t.id} value={t.id}>
              {t.label}
            </option>
          ))}
        </select>
      </label>
      <div className="wf-editor__field">
        <span className="wf-editor__label">If</span>
        <ConditionGroupEditor node={condition} depth={0} contacts={p.contacts} onChange={setCondition} />
      </div>
      <div className="wf-editor__field">
        <span className="wf-editor__label">Do</span>
        <StepsEditor steps={actions} trigger={trigger} prompts={p.prompts} destinations={p.destinations} onChange={setActions} />
      </div>
      {blocked && <p className="wf-danger">{TRIGGER_WARNING}</p>}
      {error && <p className="wf-danger wf-editor__error">{error}</p>}
      <div className="wf-editor__actions">
        <button type="button" className="btn btn--primary" disabled={saving || blocked} onClick={() => void save()}>
          Save
        </button>
        <button type="button" className="btn" disabled={saving} onClick={p.onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

// Workflows: the stored list, split into active and inactive, and the editor that replaces it.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { askConfirm } from "../../stores/confirm";
import type { Contact } from "./ConditionGroupEditor";
import { WorkflowEditor } from "./WorkflowEditor";
import { newWorkflow, summaryLine, triggerInfo, type Named, type Workflow } from "./workflowLogic";
import "../../styles/automation.css";

const named = (l: Named[] | null): Named[] => (l ?? []).map((x) => ({ id: x.id, name: x.name }));

export function WorkflowsView() {
  const [list, setList] = useState<Workflow[] | null>(null);
  const [prompts, setPrompts] = useState<Named[]>([]);
  const [destinations, setDestinations] = useState<Named[]>([]);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Workflow | null>(null);

  const load = useCallback(async () => {
    setError(null);
    try {
      const [w, pr, d, c] = await Promise.all([api.workflowsList(), api.listPrompts(), api.listIntegrations(), api.listContacts()]);
      setList(w ?? []);
      setPrompts(named(pr));
      setDestinations(named(d));
      setContacts((c ?? []).map((x) => ({ id: x.id, display_name: x.display_name })));
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const toggle = async (w: Workflow) => {
    try {
      await api.workflowUpsert({ ...w, enabled: !w.enabled });
      await load();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async (w: Workflow) => {
    const ok = await askConfirm({ title: `Delete "${w.name}"?`, body: "The workflow is removed; past runs stay in History.", confirmLabel: "OK", cancelLabel: "Cancel" });
    if (!ok) return;
    try {
      await api.workflowDelete(w.id);
      await load();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const rows = (ws: Workflow[]) =>
    ws.length === 0 ? <p className="meta">None.</p> : ws.map((w) => <WorkflowRow key={w.id} w={w} onToggle={() => void toggle(w)} onEdit={() => setEditing(w)} onDelete={() => void remove(w)} />);

  return (
    <div className="workflows">
      <div className="workflows__head">
        <h1 className="h1">Workflows</h1>
        {!editing && (
          <button type="button" className="btn btn--primary" onClick={() => setEditing(newWorkflow())}>
            New workflow
          </button>
        )}
      </div>
      <p className="meta">When something happens to a recording, run prompts or send it somewhere — automatically.</p>
      {error && <p className="wf-danger workflows__error">{error}</p>}
      {editing ? (
        <WorkflowEditor
          workflow={editing}
          prompts={prompts}
          destinations={destinations}
          contacts={contacts}
          onCancel={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      ) : (
        list &&
        (list.length === 0 ? (
          <p className="meta workflows__empty">No workflows yet. Try “when a recording tagged Client A is finalized, run the design-spec prompt and send it to your webhook”.</p>
        ) : (
          <>
            <h2 className="workflows__section">Active</h2>
            <div className="workflows__list" data-list="active">
              {rows(list.filter((w) => w.enabled))}
            </div>
            <h2 className="workflows__section">Inactive</h2>
            <div className="workflows__list" data-list="inactive">
              {rows(list.filter((w) => !w.enabled))}
            </div>
          </>
        ))
      )}
    </div>
  );
}

function WorkflowRow({ w, onToggle, onEdit, onDelete }: { w: Workflow; onToggle: () => void; onEdit: () => void; onDelete: () => void }) {
  return (
    <div className="wf-row" data-id={w.id}>
      <div className="wf-row__text">
        <div className="wf-row__name">{w.name}</div>
        <div className="wf-row__summary meta">
          <span className="wf-row__dot" style={{ background: triggerInfo(w.trigger)?.dot ?? "var(--text-dim)", opacity: w.enabled ? 1 : 0.45 }} />
          {summaryLine(w)}
        </div>
      </div>
      <div className="wf-row__actions">
        <label className="wf-row__enabled">
          <input type="checkbox" checked={w.enabled} onChange={onToggle} /> Enabled
        </label>
        <button type="button" className="btn" onClick={onEdit}>
          Edit
        </button>
        <button type="button" className="btn btn--danger" onClick={onDelete}>
          Delete
        </button>
      </div>
    </div>
  );
}

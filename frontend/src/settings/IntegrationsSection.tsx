// Settings → Integrations: the outbound webhook destinations, each edited inline.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { canSave, editorStart, metaLine, saveRequest, type AuthChoice, type Destination, type EditorFields } from "./integrations";
import "../styles/automation.css";

export function IntegrationsSettings() {
  const [list, setList] = useState<Destination[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<"new" | Destination | null>(null);
  const [confirming, setConfirming] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState(false);

  const load = useCallback(async () => {
    setError(null);
    try {
      setList((await api.listIntegrations()) ?? []);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const saved = () => {
    setEditing(null);
    void load();
  };

  const remove = async () => {
    if (!confirming) return;
    setDeleting(true);
    try {
      await api.deleteIntegration(confirming.id);
      setConfirming(null);
      void load();
    } catch (e) {
      setError(errorText(e));
      // The dialog stays open and shows the failure too.
      throw e;
    } finally {
      setDeleting(false);
    }
  };

  const items = list ?? [];
  return (
    <section className="settings-section integrations" data-section="Integrations">
      <h2 className="h1">Integrations</h2>
      <p className="set-group__hint">
        Outbound destinations for a meeting’s summary, notes and/or transcript. A webhook receives a single JSON POST — the platform on the other end (Zapier,
        n8n, your own endpoint…) decides what to do with it. Add as many as you like. Secrets are write-only — once saved, they’re never shown again.
      </p>
      {error && <p className="wf-danger integrations__error">{error}</p>}
      {items.map((d) =>
        editing !== null && editing !== "new" && editing.id === d.id ? (
          <DestinationEditor key={d.id} destination={d} onSaved={saved} onCancel={() => setEditing(null)} />
        ) : (
          <div className="dest-row" key={d.id} data-id={d.id}>
            <div className="dest-row__text">
              <div>
                {!d.enabled && <span className="dest-row__badge">disabled</span>}
                <strong className="dest-row__name">{d.name}</strong>
              </div>
              <div className="dest-row__meta meta">{metaLine(d)}</div>
            </div>
            <div className="dest-row__actions">
              <button type="button" className="btn" onClick={() => setEditing(d)}>
                Edit
              </button>
              <button type="button" className="btn btn--danger" onClick={() => setConfirming({ id: d.id, name: d.name })}>
                Delete
              </button>
            </div>
          </div>
        ),
      )}
      {list && items.length === 0 && editing !== "new" && <p className="meta">No destinations yet.</p>}
      {editing === "new" ? (
        <DestinationEditor onSaved={saved} onCancel={() => setEditing(null)} />
      ) : (
        <button type="button" className="btn btn--primary" onClick={() => setEditing("new")}>
          + Add destination
        </button>
      )}
      {confirming && (
        <ConfirmDialog
          title={`Delete destination "${confirming.name}"?`}
          body="This removes the destination from your integrations. The key and URL are wiped from the vault. This can't be undone."
          confirmLabel="Delete"
          busyLabel="Deleting…"
          danger
          onCancel={() => !deleting && setConfirming(null)}
          onConfirm={remove}
        />
      )}
    </section>
  );
}

export function DestinationEditor(p: { destination?: Destination; onSaved: () => void; onCancel: () => void }) {
  const d = p.destination;
  // The typed secrets live only in this state: closing the editor drops them.
  const [f, setF] = useState<EditorFields>(() => editorStart(d));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (patch: Partial<EditorFields>) => setF((x) => ({ ...x, ...patch }));

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await api.upsertIntegration(saveRequest(f, d));
      p.onSaved();
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  const choices: Array<[AuthChoice, string]> = [
    ...(d ? ([["keep", " keep current"]] as Array<[AuthChoice, string]>) : []),
    ["none", " none"],
    ["header", " custom header"],
    ["bearer", " bearer token"],
  ];
  return (
    <div className="dest-editor">
      <h3 className="dest-editor__title">{d ? `Edit “${d.name}”` : "New destination"}</h3>
      <label className="dest-editor__field">
        <span>Name</span>
        <input type="text" placeholder="e.g. Zapier — meeting notes" value={f.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      <label className="dest-editor__field">
        <span>
          Webhook URL <span className="meta">must use https:// — http:// only for this machine (a local automation server)</span>
        </span>
        <input type="text" placeholder="https://hooks.example.com/webhooks/catch/123/abc" value={f.url} onChange={(e) => set({ url: e.target.value })} />
      </label>
      <fieldset className="dest-editor__auth">
        <legend>Auth</legend>
        {choices.map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="dest-auth" value={value} checked={f.auth === value} onChange={() => set({ auth: value })} />
            {label}
          </label>
        ))}
        {f.auth === "header" && (
          <div className="dest-editor__secret">
            <input type="text" placeholder="Header name (e.g. X-API-Key)" value={f.headerName} onChange={(e) => set({ headerName: e.target.value })} />
            <input
              type="password"
              className="dest-editor__wide"
              placeholder="Header value"
              autoComplete="off"
              value={f.headerValue}
              onChange={(e) => set({ headerValue: e.target.value })}
            />
          </div>
        )}
        {f.auth === "bearer" && (
          <input type="password" className="dest-editor__full" placeholder="Bearer token" autoComplete="off" value={f.token} onChange={(e) => set({ token: e.target.value })} />
        )}
        {d && f.auth === "keep" && d.auth_kind !== "none" && (
          <p className="dest-editor__note">
            Currently using {d.auth_kind === "header" ? `header “${d.auth_header_name ?? ""}”` : "a bearer token"} — leave this to keep it, or pick another option to replace
            it.
          </p>
        )}
      </fieldset>
      <fieldset className="dest-editor__payloads">
        <legend>Include in the payload</legend>
        {(["summary", "notes", "transcript"] as const).map((k) => (
          <label key={k}>
            <input type="checkbox" checked={f.payloads[k]} onChange={(e) => set({ payloads: { ...f.payloads, [k]: e.target.checked } })} /> {k}
          </label>
        ))}
      </fieldset>
      <label className="dest-editor__enabled">
        <input type="checkbox" checked={f.enabled} onChange={(e) => set({ enabled: e.target.checked })} /> enabled (appears in “Send to…” on a meeting)
      </label>
      <div className="dest-editor__actions">
        <button type="button" className="btn btn--primary" disabled={!canSave(f, saving)} onClick={() => void save()}>
          {saving ? "Saving…" : "Save"}
        </button>
        <button type="button" className="btn" disabled={saving} onClick={p.onCancel}>
          Cancel
        </button>
      </div>
      {error && <p className="wf-danger dest-editor__error">{error}</p>}
    </div>
  );
}

/** The section as the settings table mounts it. */
export const IntegrationsSection = IntegrationsSettings;

// One AI provider's configuration: key and base URL tested by listing models, then the model, then saved.
import { useEffect, useId, useRef, useState } from "react";
import { api } from "../api/client";
import { errorText, providerDisplayName } from "../api/format";
import { clearedCustom, isProviderConfigured, modelOptions, preselectModel, providerDefault, providerKind, type ProviderRow } from "./providers";
import { LabeledField } from "./SettingsLayout";
import { firstStop, landFocus } from "../components/focusLanding";
import "../styles/settings.css";

type Step = "closed" | "key" | "model";
const TEST_HINT = "(check the API key and base URL; for local servers make sure it's running)";

export function ProviderCard({ row, onSaved }: { row: ProviderRow; onSaved: () => void | Promise<void> }) {
  const def = providerDefault(row.name);
  const name = providerDisplayName(row.name);
  const [step, setStep] = useState<Step>("closed");
  const [key, setKey] = useState("");
  const [baseUrl, setBaseUrl] = useState(row.base_url ?? "");
  const [models, setModels] = useState<string[]>([]);
  const [model, setModel] = useState(row.model ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const modelLabel = useId();
  // Each step replaces the button that led to it: the focus goes to the new step's first control.
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => landFocus(() => firstStop(card.current)), [step]);

  const reset = () => {
    setStep("closed");
    setKey("");
    setBaseUrl(row.base_url ?? "");
    setModels([]);
    setModel(row.model ?? "");
    setError(null);
  };
  // The row may have been reloaded since the card was built: opening starts from its current values.
  const open = () => {
    reset();
    setStep("key");
  };
  const orNull = (s: string) => (s === "" ? null : s);

  const test = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await api.listProviderModels(providerKind(row.name), orNull(key), orNull(baseUrl.trim()));
      const listed = (Array.isArray(answer) ? answer : []).filter((m): m is string => typeof m === "string");
      setModels(listed);
      setModel(preselectModel(listed, row.model));
      setStep("model");
    } catch (e) {
      setError(`${errorText(e)}\n${TEST_HINT}`);
    } finally {
      setBusy(false);
    }
  };

  const send = async (config: { api_key: string | null; model: string | null; base_url: string | null }) => {
    setBusy(true);
    setError(null);
    try {
      await api.setProvider(providerKind(row.name), config);
      reset();
      await onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (step === "closed") {
    const configured = isProviderConfigured(row);
    const modelText = row.model ? `model: ${row.model}` : `default model: ${def.model}`;
    const baseText = row.base_url ? ` · ${row.base_url}` : def.baseUrl ? ` · ${def.baseUrl}` : "";
    return (
      <div className="provider-card provider-card--closed" data-provider={row.name} ref={card}>
        <div className="provider-card__info">
          <div>
            {configured && (
              <span className="provider-card__ok" aria-label="configured" title="configured">
                ✓{" "}
              </span>
            )}
            <strong>{name}</strong>
            {!def.needsKey && <span className="provider-card__keyless"> · keyless</span>}
          </div>
          <div className="meta provider-card__meta">
            {modelText}
            {baseText}
          </div>
        </div>
        <button className={configured ? "btn" : "btn btn--primary"} onClick={open}>
          {configured ? "Edit" : "Configure"}
        </button>
      </div>
    );
  }

  const cancel = (
    <button className="btn" disabled={busy} onClick={reset}>
      Cancel
    </button>
  );
  const errorLine = error && <p className="provider-card__error">{error}</p>;

  if (step === "key") {
    return (
      <div className="provider-card provider-card--open" data-provider={row.name} data-step="key" ref={card}>
        <div className="provider-card__title">{name} — step 1 of 2</div>
        {def.needsKey && (
          <LabeledField label={row.has_key ? "API key (leave blank to use the stored key)" : "API key"}>
            <input
              className="input provider-card__key"
              type="password"
              autoComplete="off"
              placeholder={row.has_key ? "•••••••• (using stored key)" : "paste key here"}
              value={key}
              onChange={(e) => setKey(e.target.value)}
            />
          </LabeledField>
        )}
        <LabeledField label={`Base URL (default: ${def.baseUrl ?? "—"})`}>
          <input className="input provider-card__base" placeholder={def.baseUrl ?? ""} value={baseUrl} onChange={(e) => setBaseUrl(e.target.value)} />
        </LabeledField>
        {!def.needsKey && (
          <p className="provider-card__note">
            {row.name} is keyless — Tamsu lists models at <code>{"{base}/v1/models"}</code> and probes <code>{"{base}/v1/chat/completions"}</code> to
            confirm summaries will work. Use the OpenAI-compatible server base (e.g. <code>http://127.0.0.1:1234/v1</code>), not the{" "}
            <code>/api/v1</code> REST API. No credentials are stored.
          </p>
        )}
        <div className="settings-buttons">
          <button className="btn btn--primary" disabled={busy || (def.needsKey && !row.has_key && key === "")} onClick={() => void test()}>
            {busy ? "Testing…" : def.needsKey ? "Test key & list models →" : "Test connection & list models →"}
          </button>
          {def.needsKey && row.has_key && (
            <button className="btn btn--danger" disabled={busy} onClick={() => void send({ api_key: "", model: row.model, base_url: row.base_url })}>
              Clear key
            </button>
          )}
          {cancel}
        </div>
        {errorLine}
      </div>
    );
  }

  const listed = models.includes(model);
  return (
    <div className="provider-card provider-card--open" data-provider={row.name} data-step="model" ref={card}>
      <div className="provider-card__title">{name} — step 2 of 2</div>
      <LabeledField label={`Model (${models.length} available)`} labelId={modelLabel}>
        {models.length > 0 ? (
          <>
            <select className="input provider-card__model" aria-labelledby={modelLabel} value={model} onChange={(e) => setModel(e.target.value)}>
              {modelOptions(models, model).map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
            <input
              className="input provider-card__custom"
              placeholder="…or type a custom model name"
              value={listed ? "" : model}
              onChange={(e) => setModel(e.target.value !== "" ? e.target.value : clearedCustom(models, row.model))}
            />
          </>
        ) : (
          <input className="input provider-card__custom" aria-labelledby={modelLabel} placeholder={def.model} value={model} onChange={(e) => setModel(e.target.value)} />
        )}
      </LabeledField>
      <div className="settings-buttons">
        <button
          className="btn btn--primary"
          disabled={busy}
          onClick={() => void send({ api_key: orNull(key), model: orNull(model), base_url: orNull(baseUrl.trim()) })}
        >
          {busy ? "Saving…" : "Save"}
        </button>
        <button
          className="btn"
          disabled={busy}
          onClick={() => {
            setStep("key");
            setError(null);
          }}
        >
          ← Back
        </button>
        {cancel}
      </div>
      {errorLine}
    </div>
  );
}

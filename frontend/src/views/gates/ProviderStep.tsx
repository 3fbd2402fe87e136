// An optional AI provider for summaries; skipping leaves the copy-paste prompts.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText, providerDisplayName } from "../../api/format";
import { refreshProviderStatus } from "../../stores/providerStatus";
import { ProviderCard } from "../../settings/ProviderCard";
import { providerKind, providerRows, type ProviderRow } from "../../settings/providers";
import { API_KEY_HELP_URL } from "./wizardLinks";

const ORDER = ["anthropic", "openai", "groq", "lm_studio", "ollama"];
const GATEWAY = "tamsu_gateway";

/** The provider buttons: the fixed five, and the gateway only when the list holds it. */
export function providerChoices(listed: string[]): string[] {
  return listed.includes(GATEWAY) ? [...ORDER, GATEWAY] : ORDER;
}

export function ProviderStep({ onNext, onError }: { onNext: () => void; onError: (e: unknown) => void }) {
  const [listed, setListed] = useState<string[] | null>(null);
  const [rows, setRows] = useState<ProviderRow[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // The listing under way, so that a choice made before the first one arrived can wait for it.
  const listing = useRef<Promise<string[] | null> | null>(null);
  const list = useCallback(() => {
    listing.current = (async () => {
      try {
        const l = await api.listProviders();
        const names = (Array.isArray(l) ? l : []).map((p) => p.name);
        setListed(names);
        setRows(providerRows(l).filter((r) => names.includes(r.name)));
        return names;
      } catch (e) {
        setFailure(errorText(e));
        return null;
      }
    })();
    return listing.current;
  }, []);

  useEffect(() => {
    void list();
  }, [list]);

  const setDefault = async (provider: string | null) => {
    const s = await api.readSettings();
    await api.writeSettings({ ...s, default_summary_provider: provider === null ? null : providerKind(provider) });
  };

  const choose = async (id: string) => {
    setBusy(true);
    setFailure(null);
    try {
      await setDefault(id);
      // A choice made before the first listing arrived waits for it: the provider may still need adding.
      const names = listed ?? (await listing.current);
      if (id !== GATEWAY && names && !names.includes(id)) {
        await api.setProvider(providerKind(id), { api_key: null, model: null, base_url: null });
        await list();
      }
      await refreshProviderStatus();
      setChosen(id);
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const skip = async () => {
    setBusy(true);
    try {
      await setDefault(null);
      await refreshProviderStatus();
      onNext();
    } catch (e) {
      onError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="surface">
      <h2 className="h2">Connect an AI provider</h2>
      <p className="meta">
        Summaries, ask-your-meetings search, chapters, and analysis run through an LLM provider of your choice. Transcription is always on-device.
      </p>
      <p className="meta">
        Need a key?{" "}
        <button className="btn-link" onClick={() => void api.openExternal(API_KEY_HELP_URL).catch(onError)}>
          How to get an API key ↗
        </button>
      </p>
      <div className="wizard-step__providers">
        {providerChoices(listed ?? []).map((id) => (
          <button key={id} className={id === chosen ? "btn btn--primary" : "btn"} disabled={busy} data-provider={id} onClick={() => void choose(id)}>
            {providerDisplayName(id)}
          </button>
        ))}
      </div>
      {chosen === GATEWAY && <p className="meta">Tamsu Cloud is zero-config — no API key or model to set.</p>}
      {chosen && chosen !== GATEWAY && rows.some((r) => r.name === chosen) && (
        <div className="wizard-step__card">
          <ProviderCard key={chosen} row={rows.find((r) => r.name === chosen)!} onSaved={async () => {
              // The key is saved only now: the cached status the AI features read must follow it.
              await list();
              await refreshProviderStatus();
            }} />
        </div>
      )}
      {chosen && chosen !== GATEWAY && listed && !listed.includes(chosen) && (
        <p className="gate__error">Couldn’t load {chosen} — configure it later in Settings.</p>
      )}
      {failure && (
        <p className="gate__error">
          {failure}{" "}
          <button
            className="btn-link"
            onClick={() => {
              setFailure(null);
              void list();
            }}
          >
            Try again
          </button>
        </p>
      )}
      <div className="wizard-step__choice">
        <button className="btn btn--primary" disabled={!chosen || busy} onClick={onNext}>
          Continue
        </button>
        <button className="btn" disabled={busy} onClick={() => void skip()}>
          Skip — I’ll use copy-paste
        </button>
      </div>
    </section>
  );
}

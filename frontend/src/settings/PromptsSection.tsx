// The Prompts section: pick, edit, save, save as, reset the Summarizer, delete one's own, choose the default.
import { useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { MarkdownView } from "../components/MarkdownView";
import { askConfirm } from "../stores/confirm";
import { SaveAsRow } from "../components/SaveAsRow";
import type { Prompt } from "../views/analyzer/analyzerLogic";
import { PROMPT_EXAMPLES } from "./promptExamples";
import "../styles/analyzer.css";

export const SUMMARIZER_PROMPT_ID = "builtin:tamsu";
export const SUMMARIZER_MIN_CHARS = 40;
export const SUMMARIZER_TOO_SHORT = `The Summarizer prompt must be at least ${SUMMARIZER_MIN_CHARS} characters — it drives every summary.`;

export interface PromptsSectionProps {
  settings: { default_summary_prompt_id?: string | null } | null;
  saveSetting: (field: string, value: unknown) => unknown;
}

export const defaultPromptId = (settings: PromptsSectionProps["settings"]) => settings?.default_summary_prompt_id ?? SUMMARIZER_PROMPT_ID;
export const isEditable = (p: Prompt) => !p.builtin || p.id === SUMMARIZER_PROMPT_ID;

/** Edits that choosing another prompt would lose: the directive, and for one's own prompts the name. */
export function isDirty(p: Prompt, name: string, directive: string): boolean {
  return directive !== p.directive_md || (!p.builtin && name !== p.name);
}

/** The Summarizer's refusal, or null when the text may be saved. */
export function summarizerRefusal(id: string, directive: string): string | null {
  return id === SUMMARIZER_PROMPT_ID && directive.trim().length < SUMMARIZER_MIN_CHARS ? SUMMARIZER_TOO_SHORT : null;
}

export function PromptsSection(p: PromptsSectionProps) {
  const [prompts, setPrompts] = useState<Prompt[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [directive, setDirective] = useState("");
  const [saveAsOpen, setSaveAsOpen] = useState(false);
  const [saveAsName, setSaveAsName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedId;

  const fill = (x: Prompt | undefined) => {
    setSelectedId(x?.id ?? null);
    setName(x?.name ?? "");
    setDirective(x?.directive_md ?? "");
  };

  const reload = async (id?: string) => {
    const list = (await api.listPrompts()) ?? [];
    setPrompts(list);
    const want = id ?? selectedRef.current;
    fill(list.find((x) => x.id === want) ?? list[0]);
  };

  useEffect(() => {
    reload().catch((e) => setError(errorText(e)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const selected = prompts.find((x) => x.id === selectedId);
  const defaultId = defaultPromptId(p.settings);
  const dirty = !!selected && isDirty(selected, name, directive);

  const choose = async (id: string) => {
    if (dirty) {
      const ok = await askConfirm({ title: "Discard unsaved changes?", body: "This prompt has unsaved edits.", confirmLabel: "Discard", danger: true });
      if (!ok) return;
    }
    fill(prompts.find((x) => x.id === id));
    setSaveAsOpen(false);
    setError(null);
  };

  const save = async () => {
    if (!selected) return;
    const refused = summarizerRefusal(selected.id, directive);
    if (refused) {
      setError(refused);
      return;
    }
    setError(null);
    try {
      await api.savePrompt({ id: selected.id, name: name.trim(), directive_md: directive.trim(), output: selected.output });
      await reload(selected.id);
    } catch (e) {
      setError(errorText(e));
    }
  };

  // Reset, save as, delete and the default change leave the section as it was when they fail.
  const quietly = async (fn: () => Promise<unknown>) => {
    try {
      await fn();
    } catch (e) {
      console.error("prompt change failed:", e);
    }
  };

  const reset = async () => {
    if (!selected) return;
    const ok = await askConfirm({
      title: "Reset to default?",
      body: "Your edits will be replaced with the built-in Summarizer prompt.",
      confirmLabel: "Reset",
      danger: true,
    });
    if (!ok) return;
    setError(null);
    await quietly(async () => {
      await api.resetPrompt(selected.id);
      await reload(selected.id);
    });
  };

  const saveAs = () =>
    quietly(async () => {
      const newName = saveAsName.trim();
      if (!selected || newName === "") return;
      const saved = await api.savePrompt({ id: null, name: newName, directive_md: directive.trim(), output: selected.output });
      setSaveAsOpen(false);
      setSaveAsName("");
      await reload(saved.id);
    });

  const remove = async () => {
    if (!selected) return;
    const ok = await askConfirm({ title: "Delete this prompt?", body: `"${selected.name}" will be removed.`, confirmLabel: "Delete", danger: true });
    if (!ok) return;
    await quietly(async () => {
      await api.deletePrompt(selected.id);
      if (selected.id === defaultId) {
        await api.setDefaultSummaryPrompt(SUMMARIZER_PROMPT_ID);
        await p.saveSetting("default_summary_prompt_id", SUMMARIZER_PROMPT_ID);
      }
      await reload(SUMMARIZER_PROMPT_ID);
    });
  };

  const makeDefault = () =>
    quietly(async () => {
      if (!selected) return;
      await api.setDefaultSummaryPrompt(selected.id);
      await p.saveSetting("default_summary_prompt_id", selected.id);
    });

  const example = selected?.builtin ? PROMPT_EXAMPLES[selected.id] : undefined;
  return (
    <div className="settings-section prompts-section" data-section="Prompts">
      <h2 className="h1">Prompts</h2>
      <p className="meta">
        Prompts control what Tamsu writes about a meeting. The default summary prompt runs automatically after each recording; any prompt can be run on
        demand from the Analyzer.
      </p>
      <label className="field">
        <span className="prompts-section__label">Prompt</span>
        <select className="input prompts-section__select" aria-label="Prompt" value={selectedId ?? ""} onChange={(e) => void choose(e.target.value)}>
          {prompts.map((x) => (
            <option key={x.id} value={x.id}>
              {x.name}
              {x.id === defaultId ? " · default" : ""}
            </option>
          ))}
        </select>
      </label>
      {selected && (
        <div className="prompts-section__editor">
          <label className="field">
            <span>Name</span>
            <input className="input" type="text" aria-label="Name" value={name} disabled={selected.builtin} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="field">
            <span>Describe what this analysis should produce</span>
            <textarea className="textarea" rows={10} value={directive} onChange={(e) => setDirective(e.target.value)} />
          </label>
          {error && <p className="prompts-section__error">{error}</p>}
          <div className="prompts-section__buttons">
            {isEditable(selected) && (
              <button className="btn btn--primary" disabled={!dirty} onClick={() => void save()}>
                Save
              </button>
            )}
            {selected.id === SUMMARIZER_PROMPT_ID && (
              <button className="btn" onClick={() => void reset()}>
                Reset to default
              </button>
            )}
            <button
              className="btn"
              onClick={() => {
                setSaveAsName("");
                setSaveAsOpen(true);
              }}
            >
              Save as…
            </button>
            {!selected.builtin && (
              <button className="btn btn--danger" onClick={() => void remove()}>
                Delete
              </button>
            )}
            {selected.id !== defaultId && (
              <button className="btn" onClick={() => void makeDefault()}>
                Default for summaries
              </button>
            )}
          </div>
          {saveAsOpen && <SaveAsRow name={saveAsName} onName={setSaveAsName} onSave={() => void saveAs()} onCancel={() => setSaveAsOpen(false)} />}
          {example && (
            <>
              <span className="prompts-section__label">Example output</span>
              <div className="prompts-section__example">
                <MarkdownView markdown={example} />
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}

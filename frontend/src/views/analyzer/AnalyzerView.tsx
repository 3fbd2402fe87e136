// One prompt over one meeting: a stored prompt, possibly edited on the spot, or an ad hoc text.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { AiRequiredDialog } from "../../components/AiRequiredDialog";
import { MarkdownView } from "../../components/MarkdownView";
import { SaveAsRow } from "../../components/SaveAsRow";
import { askConfirm } from "../../stores/confirm";
import { NavigationGuard } from "../root/navOrder";
import { CopyButton } from "../session/CopyButton";
import { providerReady, useProviderStatus } from "../../components/useProviderStatus";
import {
  ADHOC,
  choosePrompt,
  guardsEdits,
  isEdited,
  LAST_PROMPT_KEY,
  meetingLabel,
  offeredMeetings,
  orderPrompts,
  shortTime,
  type AnalysisRecord,
  type MeetingEntry,
  type Prompt,
} from "./analyzerLogic";
import "../../styles/analyzer.css";
import { ignoreBackgroundFailure } from "../../api/failures";

export interface AnalyzerViewProps {
  onOpenSession: (sessionId: string) => void;
  onOpenProviders: () => void;
}

const storedLast = () => {
  try {
    return localStorage.getItem(LAST_PROMPT_KEY);
  } catch {
    return null;
  }
};

const discardLeaving = () =>
  askConfirm({ title: "Discard unsaved prompt edits?", body: "You edited this prompt but did not save it.", confirmLabel: "Discard", danger: true });

export function AnalyzerView(p: AnalyzerViewProps) {
  const [meetings, setMeetings] = useState<MeetingEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [prompts, setPrompts] = useState<Prompt[]>([]);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [promptId, setPromptId] = useState<string | null>(null);
  const [directive, setDirective] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saveAsOpen, setSaveAsOpen] = useState(false);
  const [newName, setNewName] = useState("");
  const [aiOpen, setAiOpen] = useState(false);
  const [result, setResult] = useState<AnalysisRecord | null>(null);
  const provider = useProviderStatus();
  const selectedRef = useRef<{ session: string | null; prompt: string | null }>({ session: null, prompt: null });
  selectedRef.current = { session: sessionId, prompt: promptId };

  useEffect(() => {
    let live = true;
    Promise.all([api.listSessions(), api.listPrompts()]).then(
      ([sessions, list]) => {
        if (!live) return;
        const ms = offeredMeetings(sessions ?? []);
        const ps = orderPrompts(list ?? []);
        setMeetings(ms);
        setPrompts(ps);
        const cur = selectedRef.current;
        setSessionId(cur.session ?? ms[0]?.session_id ?? null);
        setPromptId(choosePrompt(cur.prompt, storedLast(), ps));
        setLoaded(true);
      },
      (e) => {
        if (!live) return;
        setError(errorText(e));
        setLoaded(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  // A new prompt (or a changed list) is remembered and its directive fills the field afresh.
  const selected = prompts.find((x) => x.id === promptId) ?? null;
  useEffect(() => {
    if (promptId === null) return;
    if (promptId !== "") {
      try {
        localStorage.setItem(LAST_PROMPT_KEY, promptId);
      } catch {
        // Not remembered; the first prompt is offered next time.
      }
    }
    setDirective(promptId === ADHOC ? "" : (prompts.find((x) => x.id === promptId)?.directive_md ?? ""));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [promptId, prompts.length]);

  // The stored result of the pair, if any.
  useEffect(() => {
    setResult(null);
    if (!sessionId || !promptId) return;
    let live = true;
    // No stored result shows; running the prompt makes one.
    void ignoreBackgroundFailure(
      api
        .analysisLoad(sessionId, promptId)
        .then((r) => live && setResult(r ?? null)),
    );
    return () => {
      live = false;
    };
  }, [sessionId, promptId]);

  const guarded = promptId !== null && guardsEdits(promptId, directive, prompts);
  useEffect(() => {
    NavigationGuard.set(guarded ? discardLeaving : null);
  }, [guarded]);
  useEffect(() => () => NavigationGuard.set(null), []);

  const choose = async (id: string) => {
    if (guarded) {
      const ok = await askConfirm({ title: "Discard unsaved changes?", body: "This prompt has unsaved edits.", confirmLabel: "Discard", danger: true });
      if (!ok) return;
    }
    setPromptId(id);
    setSaveAsOpen(false);
    setError(null);
  };

  const run = async () => {
    if (!(await providerReady(provider))) {
      setAiOpen(true);
      return;
    }
    if (!sessionId) {
      setError("Pick a meeting first.");
      return;
    }
    const id = promptId ?? ADHOC;
    if (id === ADHOC && directive.trim() === "") {
      setError("Describe what this analysis should produce.");
      return;
    }
    setError(null);
    setRunning(true);
    const req = id === ADHOC || isEdited(id, directive, prompts) ? { session_id: sessionId, directive_md: directive } : { session_id: sessionId, prompt_id: id };
    try {
      setResult(await api.runAnalysis(req));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const saveChanges = async () => {
    if (!selected) return;
    const text = directive.trim();
    try {
      await api.savePrompt({ id: selected.id, name: selected.name, directive_md: text, output: selected.output });
      setPrompts((ps) => ps.map((x) => (x.id === selected.id ? { ...x, directive_md: text } : x)));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const saveAs = async () => {
    const name = newName.trim();
    if (name === "") return;
    try {
      const saved = await api.savePrompt({ id: null, name, directive_md: directive.trim(), output: selected?.output ?? "sectioned" });
      setSaveAsOpen(false);
      setNewName("");
      setPrompts(orderPrompts((await api.listPrompts()) ?? []));
      setPromptId(saved.id);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const userPrompt = selected !== null && !selected.builtin;
  return (
    <div className="analyzer-view" data-view="analyzer">
      <h1 className="h1 h1--sticky">Analyzer</h1>
      <p className="meta">
        Run any prompt over a meeting — coaching topics, summary styles, or something you type ad hoc. Edit a prompt before running; save it if you want to
        keep it.
      </p>
      <div className="field">
        <span className="analyzer-view__label">Meeting</span>
        {loaded && meetings.length === 0 ? (
          <p className="meta analyzer-view__empty">No meetings with a transcript yet. Record one, then come back.</p>
        ) : (
          <div className="analyzer-view__row">
            <select
              className="input analyzer-view__select"
              aria-label="Meeting"
              value={sessionId ?? ""}
              disabled={running}
              onChange={(e) => setSessionId(e.target.value)}
            >
              {meetings.map((m) => (
                <option key={m.session_id} value={m.session_id}>
                  {meetingLabel(m)}
                </option>
              ))}
            </select>
            {sessionId && (
              <button className="btn-link" onClick={() => void NavigationGuard.allow().then((ok) => ok && p.onOpenSession(sessionId))}>
                Open in Library →
              </button>
            )}
          </div>
        )}
      </div>
      <div className="field">
        <span className="analyzer-view__label">Topic</span>
        <select
          className="input analyzer-view__select"
          aria-label="Topic"
          value={promptId ?? ADHOC}
          disabled={running}
          onChange={(e) => void choose(e.target.value)}
        >
          {prompts.map((x) => (
            <option key={x.id} value={x.id}>
              {x.name}
            </option>
          ))}
          <option value={ADHOC}>Ad Hoc…</option>
        </select>
      </div>
      <label className="field">
        <span className="analyzer-view__label">Describe what this analysis should produce</span>
        <textarea
          className="textarea analyzer-view__directive"
          rows={8}
          value={directive}
          disabled={running}
          placeholder={promptId === ADHOC ? "e.g. Did I hit my goals for this meeting: close the pilot scope, agree a ship date?" : undefined}
          onChange={(e) => setDirective(e.target.value)}
        />
      </label>
      <div className="analyzer-view__buttons">
        <button className="btn btn--primary" disabled={running || !sessionId} onClick={() => void run()}>
          {running ? "Analyzing…" : "Run Analysis"}
        </button>
        <button className="btn" disabled={directive.trim() === ""} onClick={() => setSaveAsOpen(true)}>
          Save as…
        </button>
        {userPrompt && (
          <button className="btn" disabled={!guarded} onClick={() => void saveChanges()}>
            Save changes
          </button>
        )}
      </div>
      {saveAsOpen && (
        <SaveAsRow
          name={newName}
          onName={setNewName}
          onSave={() => void saveAs()}
          onCancel={() => {
            setSaveAsOpen(false);
            setNewName("");
          }}
        />
      )}
      {error && <p className="analyzer-view__error">{error}</p>}
      {result && (
        <section className="analyzer-result">
          <div className="analyzer-result__head">
            <h3 className="h3">Result</h3>
            <span className="meta analyzer-result__meta">
              {result.prompt_name} · {shortTime(result.generated_at_unix_seconds)}
            </span>
            <CopyButton kind="summary" text={result.markdown} label="Copy" provider={provider} className="analyzer-result__copy" />
          </div>
          <div className="analyzer-result__box">
            <MarkdownView markdown={result.markdown} />
          </div>
        </section>
      )}
      <AiRequiredDialog open={aiOpen} feature="Analysis" onClose={() => setAiOpen(false)} onOpenProviders={p.onOpenProviders} />
    </div>
  );
}

// The steps of a workflow, in order: each row edits one step and moves or removes it.
import { useState } from "react";
import { openFileDialog } from "../../api/client";
import { ChoiceSelect } from "./ChoiceSelect";
import { moveStep, newStep, NO_DESTINATIONS, stepKinds, type Named, type PushStep, type RunPromptStep, type Step, type Trigger } from "./workflowLogic";

export interface StepsEditorProps {
  steps: Step[];
  trigger: Trigger;
  prompts: Named[];
  destinations: Named[];
  onChange: (steps: Step[]) => void;
}

const KIND_LABEL: Record<Step["type"], string> = { run_prompt: "Run prompt", push_integration: "Send to integration" };

export function StepsEditor(p: StepsEditorProps) {
  const [adding, setAdding] = useState(false);
  const replace = (i: number, s: Step) => p.onChange(p.steps.map((x, j) => (j === i ? s : x)));
  return (
    <div className="wf-steps">
      {p.steps.map((s, i) => (
        <div className="wf-step" key={i} data-kind={s.type}>
          <span className="wf-step__num">{i + 1}.</span>
          <div className="wf-step__body">
            {s.type === "run_prompt" ? (
              <RunPromptStepEditor step={s} prompts={p.prompts} destinations={p.destinations} onChange={(n) => replace(i, n)} />
            ) : (
              <PushStepEditor step={s} trigger={p.trigger} destinations={p.destinations} onChange={(n) => replace(i, n)} />
            )}
          </div>
          <button type="button" className="btn-link" title="Move up" disabled={i === 0} onClick={() => p.onChange(moveStep(p.steps, i, -1))}>
            ↑
          </button>
          <button type="button" className="btn-link" title="Move down" disabled={i === p.steps.length - 1} onClick={() => p.onChange(moveStep(p.steps, i, 1))}>
            ↓
          </button>
          <button type="button" className="btn-link wf-remove" title="Remove step" onClick={() => p.onChange(p.steps.filter((_, j) => j !== i))}>
            ✕
          </button>
        </div>
      ))}
      <div className="wf-steps__add">
        {adding ? (
          stepKinds(p.trigger).map((k) => (
            <button
              type="button"
              key={k}
              className="btn"
              onClick={() => {
                p.onChange([...p.steps, newStep(k, p.destinations)]);
                setAdding(false);
              }}
            >
              {KIND_LABEL[k]}
            </button>
          ))
        ) : (
          <button type="button" className="btn-link" onClick={() => setAdding(true)}>
            + step
          </button>
        )}
      </div>
    </div>
  );
}

function PushStepEditor(p: { step: PushStep; trigger: Trigger; destinations: Named[]; onChange: (s: Step) => void }) {
  return (
    <div className="wf-step__fields">
      <span className="wf-step__word">Send to</span>
      {p.destinations.length > 0 ? (
        <ChoiceSelect
          label="Integration"
          empty="Choose a destination…"
          value={p.step.integration_id}
          options={p.destinations}
          onChange={(id) => p.onChange({ ...p.step, integration_id: id })}
        />
      ) : (
        <span className="meta">{NO_DESTINATIONS}</span>
      )}
      {p.trigger !== "finalized" && <p className="meta">Sends event details only (recording content isn't available for this trigger).</p>}
    </div>
  );
}

export function RunPromptStepEditor(p: { step: RunPromptStep; prompts: Named[]; destinations: Named[]; onChange: (s: Step) => void }) {
  const s = p.step;
  const chooseFolder = async () => {
    try {
      const picked = await openFileDialog({ directory: true, multiple: false });
      if (typeof picked === "string" && picked !== "") p.onChange({ ...s, write_to_dir: picked });
    } catch {
      // A dialog that fails leaves the folder as it was.
    }
  };
  return (
    <div className="wf-step__fields">
      <div className="wf-step__line">
        <span className="wf-step__word">Run prompt</span>
        <ChoiceSelect label="Prompt" empty="Choose a prompt…" value={s.prompt_id} options={p.prompts} onChange={(id) => p.onChange({ ...s, prompt_id: id })} />
      </div>
      <p className="meta">Output is stored with the session (Analyzer).</p>
      <div className="wf-step__line">
        <span className="wf-step__word">also send to</span>
        {p.destinations.length > 0 ? (
          <ChoiceSelect
            label="Also send to integration"
            empty="—"
            value={s.send_to_integration ?? ""}
            options={p.destinations}
            onChange={(id) => p.onChange({ ...s, send_to_integration: id === "" ? null : id })}
          />
        ) : (
          <span className="meta">{NO_DESTINATIONS}</span>
        )}
      </div>
      <div className="wf-step__line">
        <span className="wf-step__word">also write to folder</span>
        {s.write_to_dir !== null ? (
          <>
            <code className="wf-step__path">{s.write_to_dir}</code>
            <button type="button" className="btn-link wf-remove" title="Clear folder" onClick={() => p.onChange({ ...s, write_to_dir: null })}>
              ✕
            </button>
          </>
        ) : (
          <button type="button" className="btn" onClick={() => void chooseFolder()}>
            Choose folder…
          </button>
        )}
      </div>
    </div>
  );
}

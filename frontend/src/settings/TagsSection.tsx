// The "Tags" section: every tag with its colour, prompt and vocabulary, and a delete that can detach.
import { useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ColorPicker } from "../components/tags/ColorPicker";
import { TagChip } from "../components/tags/TagChip";
import { useTags } from "../components/tags/TagCombobox";
import { refreshTags, type Tag } from "../stores/tags";
import { LabeledField } from "./SettingsLayout";
import { refusedForSessions, sessionsText, tagUseLine } from "./tags";

const DEFAULT_COLOR = "#F2A900";
const MESSAGE_MS = 3000;
const VOCAB_EXAMPLE = "e.g. Northwind Traders, NWT, Priya Raman, Project Lighthouse";

type Stage = null | { kind: "initial"; tag: Tag } | { kind: "detach"; tag: Tag };

export function TagsSection() {
  const tags = useTags();
  const [target, setTarget] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [color, setColor] = useState(DEFAULT_COLOR);
  const [prompt, setPrompt] = useState("");
  const [vocab, setVocab] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [stage, setStage] = useState<Stage>(null);
  const [message, setMessageText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const tell = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    setMessageText(text);
    timer.current = setTimeout(() => setMessageText(null), MESSAGE_MS);
  };
  const select = (t: Tag) => {
    setTarget(t.id);
    setName(t.name);
    setColor(t.color_hex);
    setPrompt(t.prompt_md ?? "");
    setVocab(t.vocab_md ?? "");
    setError(null);
  };
  const fresh = () => {
    setTarget(null);
    setName("");
    setColor(DEFAULT_COLOR);
    setPrompt("");
    setVocab("");
    setError(null);
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    const fields = { name: name.trim(), color_hex: color, prompt_md: prompt.trim(), vocab_md: vocab.trim() };
    try {
      const saved = target ? await api.updateTag({ id: target, ...fields }) : await api.createTag(fields);
      await refreshTags();
      select(saved);
      tell(`Tag "${fields.name}" ${target ? "saved" : "created"}.`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const cancel = () => {
    const t = target ? tags.find((x) => x.id === target) : undefined;
    if (t) select(t);
    else fresh();
  };
  const remove = async (tag: Tag, force: boolean) => {
    try {
      await api.deleteTag(tag.id, force);
    } catch (e) {
      const text = errorText(e);
      if (!force && refusedForSessions(text)) {
        setStage({ kind: "detach", tag });
        return;
      }
      throw new Error(text);
    }
    setStage(null);
    fresh();
    await refreshTags();
  };

  const current = target ? tags.find((t) => t.id === target) : undefined;
  const preview: Tag = { id: "preview", name: name.trim() || "tag", color_hex: color, created_at_unix_seconds: 0, use_count: 0 };
  return (
    <div className="settings-section" data-section="Tags">
      <h2 className="h1">Tags</h2>
      <div className="tags-editor">
        <div className="tags-editor__list">
          {tags.map((t) => (
            <button key={t.id} className={t.id === target ? "option-row is-on" : "option-row"} data-tag={t.id} onClick={() => select(t)}>
              <span className="tags-editor__name">
                <span className="tags-editor__swatch" style={{ background: t.color_hex }} />
                {t.name}
              </span>
              <span className="tags-editor__use">{tagUseLine(t.use_count, t.prompt_md)}</span>
            </button>
          ))}
          <button className={target === null ? "tags-editor__new is-on" : "tags-editor__new"} onClick={fresh}>
            + New tag
          </button>
        </div>
        <div className="tags-editor__form">
          <LabeledField label="Display name">
            <input className="input tags-editor__input" placeholder="e.g. Weekly stand-up" value={name} onChange={(e) => setName(e.target.value)} />
          </LabeledField>
          <LabeledField label="Color">
            <ColorPicker value={color} onChange={setColor} />
          </LabeledField>
          <LabeledField label="Preview">
            <TagChip tag={preview} />
          </LabeledField>
          <LabeledField label="Prompt (summary + in-call chat, optional)">
            <textarea
              className="input tags-editor__prompt"
              placeholder={"e.g.\nLead with decisions; list action items with owners.\nUse plain English; avoid jargon and acronyms."}
              value={prompt}
              onChange={(e) => setPrompt(e.target.value)}
            />
          </LabeledField>
          <LabeledField label="Vocabulary (names & terms, optional)">
            <textarea className="input tags-editor__vocab" placeholder={VOCAB_EXAMPLE} value={vocab} onChange={(e) => setVocab(e.target.value)} />
            <p className="settings-note">Sent to the transcriber so it spells these correctly. Comma or line-separated.</p>
          </LabeledField>
          {error && <p className="tags-editor__error">{error}</p>}
          {message && <p className="tags-editor__message">✓ {message}</p>}
          <div className="settings-buttons">
            <button className="btn btn--primary" disabled={saving || name.trim() === ""} onClick={() => void save()}>
              {saving ? "Saving…" : "Save"}
            </button>
            <button className="btn" disabled={saving} onClick={cancel}>
              Cancel
            </button>
            {current && (
              <button
                className="btn btn--danger"
                disabled={saving}
                onClick={() => {
                  setError(null);
                  setStage({ kind: "initial", tag: current });
                }}
              >
                Delete tag
              </button>
            )}
          </div>
        </div>
      </div>
      {stage?.kind === "initial" && (
        <ConfirmDialog
          title={`Delete tag "${stage.tag.name}"?`}
          body={
            <>
              This removes the tag from your library. It can't be undone.
              {stage.tag.use_count > 0 && (
                <>
                  {" "}
                  <strong>{sessionsText(stage.tag.use_count)}</strong> {stage.tag.use_count === 1 ? "references" : "reference"} this tag and will need to be
                  detached first.
                </>
              )}
            </>
          }
          confirmLabel="Delete tag"
          danger
          onCancel={() => setStage(null)}
          onConfirm={() => remove(stage.tag, false)}
        />
      )}
      {stage?.kind === "detach" && (
        <ConfirmDialog
          key="detach"
          title="Detach and delete?"
          body={
            <>
              <strong>{sessionsText(stage.tag.use_count)}</strong> still reference this tag. Detach the tag from those sessions and delete it anyway?
            </>
          }
          confirmLabel="Detach & delete"
          danger
          onCancel={() => setStage(null)}
          onConfirm={() => remove(stage.tag, true)}
        />
      )}
    </div>
  );
}

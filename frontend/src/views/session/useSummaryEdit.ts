// Editing the meeting's summary: begun from the Summary tab or the actions menu, saved as the
// user's own version.
import { useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";

export interface SummaryEdit {
  editing: boolean;
  text: string;
  setText: (t: string) => void;
  saving: boolean;
  begin: (markdown: string) => void;
  cancel: () => void;
  save: () => Promise<void>;
}

export function useSummaryEdit(sessionId: string, reload: () => Promise<void>, setError: (e: string | null) => void): SummaryEdit {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await api.summarySaveEdit(sessionId, text);
      await reload();
      setEditing(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return {
    editing,
    text,
    setText,
    saving,
    begin: (markdown) => {
      setText(markdown);
      setEditing(true);
    },
    cancel: () => setEditing(false),
    save,
  };
}

// The session's tag row: its tags (each editable and removable), the picker, and who else attended.
import { useState } from "react";
import { TagChip } from "../../components/tags/TagChip";
import { TagCombobox, useTags } from "../../components/tags/TagCombobox";
import { TagSettingsDialog } from "../../components/tags/TagSettingsDialog";
import type { Tag } from "../../stores/tags";

export interface SessionTagsProps {
  tagIds: string[];
  attendees: Array<{ display_name: string; role: string }>;
  onTags: (ids: string[]) => void;
  onTagSaved: () => void;
}

export function SessionTags(p: SessionTagsProps) {
  const allTags = useTags();
  const [tagDialog, setTagDialog] = useState<Tag | null>(null);
  const known = p.tagIds.map((t) => allTags.find((x) => x.id === t)).filter((t): t is Tag => !!t);
  const others = p.attendees.filter((a) => a.role === "other");
  return (
    <div className="summary-pane__meta session-tags">
      {known.map((t) => (
        <TagChip key={t.id} tag={t} onEdit={() => setTagDialog(t)} onRemove={() => p.onTags(p.tagIds.filter((x) => x !== t.id))} />
      ))}
      <TagCombobox exclude={p.tagIds} onPick={(t) => p.onTags([...p.tagIds, t.id])} />
      {others.length > 0 && <span className="session-attendees">w/ {others.map((a) => a.display_name).join(", ")}</span>}
      {tagDialog && <TagSettingsDialog tag={tagDialog} onClose={() => setTagDialog(null)} onSaved={p.onTagSaved} />}
    </div>
  );
}

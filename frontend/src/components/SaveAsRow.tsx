// The name row of "Save as…" under a prompt editor.
/** Enter saves; a blank name does not. */
export function SaveAsRow(p: { name: string; onName: (n: string) => void; onSave: () => void; onCancel: () => void }) {
  const blank = p.name.trim() === "";
  return (
    <div className="save-as-row">
      <input
        className="input"
        autoFocus
        type="text"
        placeholder="New prompt name"
        value={p.name}
        onChange={(e) => p.onName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !blank) p.onSave();
        }}
      />
      <button className="btn btn--primary" disabled={blank} onClick={p.onSave}>
        Save
      </button>
      <button className="btn" onClick={p.onCancel}>
        Cancel
      </button>
    </div>
  );
}

// A labelled select over named records, led by an empty choice.
export function ChoiceSelect(p: { label: string; empty: string; value: string; options: { id: string; name: string }[]; onChange: (id: string) => void }) {
  return (
    <select aria-label={p.label} value={p.value} onChange={(e) => p.onChange(e.target.value)}>
      <option value="">{p.empty}</option>
      {p.options.map((o) => (
        <option key={o.id} value={o.id}>
          {o.name}
        </option>
      ))}
    </select>
  );
}

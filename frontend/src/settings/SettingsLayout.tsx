// The layout pieces every settings section shares: group, row, switch, labelled field and information row.
import type { ReactNode } from "react";

export function SettingsGroup(p: { title: string; hint?: ReactNode; scope?: string; children?: ReactNode }) {
  return (
    <section className="set-group">
      <div className="set-group__title">
        {p.title}
        {p.scope && <span className="set-group__scope">{p.scope}</span>}
      </div>
      {p.hint && <p className="set-group__hint">{p.hint}</p>}
      {p.children}
    </section>
  );
}

export function SettingsRow(p: { label: ReactNode; help?: ReactNode; stack?: boolean; children?: ReactNode }) {
  return (
    <div className={p.stack ? "set-row set-row--stack" : "set-row"}>
      <div>
        <div className="set-row__label">{p.label}</div>
        {p.help && <p className="set-row__help">{p.help}</p>}
      </div>
      <div>{p.children}</div>
    </div>
  );
}

export function ToggleSwitch(p: { on: boolean; label: string; change: (on: boolean) => void }) {
  return <button type="button" role="switch" className="switch" aria-checked={p.on} aria-label={p.label} onClick={() => p.change(!p.on)} />;
}


/** `labelId` names the label, for a control that takes it as its name (a select has no placeholder). */
export function LabeledField(p: { label: ReactNode; labelId?: string; children?: ReactNode }) {
  return (
    <div className="labeled-field">
      <div className="labeled-field__label" id={p.labelId}>
        {p.label}
      </div>
      {p.children}
    </div>
  );
}

export function InfoRow(p: { label: ReactNode; value: ReactNode }) {
  return (
    <tr className="info-row">
      <td className="info-row__label">{p.label}</td>
      <td className="info-row__value">
        <code>{p.value}</code>
      </td>
    </tr>
  );
}

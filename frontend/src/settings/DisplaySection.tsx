// The "Display" section: text size, appearance and the profile's theme file, for this machine.
import { useEffect, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { setAppearance } from "../stores/appearance";
import { applyProfileTheme } from "../stores/profileTheme";
import { ZOOM_MAX, ZOOM_MIN, currentZoom, setZoom, stepZoom, subscribeZoom } from "../stores/zoom";
import { zoomPercent } from "./display";
import type { MachineSettings } from "../api/answers";
import { LabeledField } from "./SettingsLayout";

const MODES = [
  ["light", "Light"],
  ["dark", "Dark"],
  ["system", "Match system"],
] as const;

export function TextSizeControl() {
  const [zoom, setShown] = useState(currentZoom());
  useEffect(() => subscribeZoom(setShown), []);
  return (
    <div className="text-size">
      <button className="btn text-size__step" title="Decrease text size" disabled={zoom <= ZOOM_MIN} onClick={() => void setZoom(stepZoom(currentZoom(), "out"))}>
        A−
      </button>
      <span className="text-size__value">{zoomPercent(zoom)}</span>
      <button className="btn text-size__step" title="Increase text size" disabled={zoom >= ZOOM_MAX} onClick={() => void setZoom(stepZoom(currentZoom(), "in"))}>
        A+
      </button>
      <button className="btn" disabled={zoom === 1.0} onClick={() => void setZoom(1.0)}>
        Reset
      </button>
    </div>
  );
}

export function DisplaySection(p: { machine: MachineSettings; machineName: string; saveMachineSetting: (f: string, v: unknown) => Promise<void> }) {
  const mode: string = typeof p.machine.appearance === "string" ? p.machine.appearance : "system";
  const theme: string | null = typeof p.machine.css_theme === "string" ? p.machine.css_theme : null;
  const [names, setNames] = useState<string[] | null>(null);
  const [themeError, setThemeError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api
      .listCssThemes()
      .then((l) => live && setNames(Array.isArray(l) ? l : []))
      .catch((e) => live && setThemeError(errorText(e)));
    // A stored file that is gone or unreadable says so as soon as the section opens.
    if (theme)
      void applyProfileTheme(theme).then((failure) => live && failure !== undefined && setThemeError(`${failure} — using the built-in look.`));
    return () => {
      live = false;
    };
  }, []);

  const chooseTheme = async (name: string | null) => {
    void p.saveMachineSetting("css_theme", name);
    const failure = await applyProfileTheme(name);
    setThemeError(failure === undefined ? null : `${failure} — using the built-in look.`);
  };
  // A stored theme the list no longer holds still shows as chosen.
  const options = names && theme && !names.includes(theme) ? [...names, theme] : (names ?? []);

  return (
    <div className="settings-section" data-section="Display">
      <h2 className="h1">Display</h2>
      <p className="settings-note">
        Saved for {p.machineName} only. Theme files live in the profile's <code>css/</code> folder and sync everywhere; edit <code>default.css</code>{" "}
        for a commented reference of the design tokens.
      </p>
      <LabeledField label="Text size">
        <TextSizeControl />
      </LabeledField>
      <LabeledField label="Appearance">
        <div className="theme-cards">
          {MODES.map(([m, name]) => (
            <button
              key={m}
              className="theme-card"
              data-mode={m}
              aria-pressed={mode === m}
              onClick={() => {
                void setAppearance(m);
                void p.saveMachineSetting("appearance", m);
              }}
            >
              <div className={`theme-card__prev theme-card__prev--${m}`}>
                <span />
                <span />
                <span />
              </div>
              <div className="theme-card__name">{name}</div>
            </button>
          ))}
        </div>
      </LabeledField>
      <LabeledField label="Theme file">
        <select
          className="input display__theme"
          aria-label="Theme file"
          disabled={names === null}
          value={theme ?? ""}
          onChange={(e) => void chooseTheme(e.target.value === "" ? null : e.target.value)}
        >
          <option value="">None</option>
          {options.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
        {themeError && <p className="display__theme-error">{themeError}</p>}
        <p className="settings-note">
          Optional CSS from the profile's <code>css/</code> folder, loaded on top of the theme above. Edit <code>default.css</code> for a commented
          reference.
        </p>
      </LabeledField>
    </div>
  );
}

// The Settings page: a sticky list of sections, one section at a time, and the two whole-record saves.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { listen } from "../api/bridge";
import { api, openFileDialog } from "../api/client";
import type { AudioSourceRow, MachineSettings, ProviderRow, SettingsRecord } from "../api/answers";
import { errorText, failureCause } from "../api/format";
import { onTabListKey } from "../components/useMenuKeys";
import { askConfirm } from "../stores/confirm";
import { refreshProviderStatus } from "../stores/providerStatus";
import { RecordSaver, SETTINGS_SECTIONS, sectionOf, withField, type Rec, type SectionName } from "./frame";
import { SECTION_VIEWS } from "./sections";
import type { SectionContext } from "./sectionContext";
import { ASR_MODELS_CHANGED } from "./AsrModelList";
import "../styles/settings.css";
import { failureLine, ignoreBackgroundFailure } from "../api/failures";

export interface SettingsViewProps {
  initialSection?: string;
  onLocked: () => void;
  onLaunchWizard: () => void;
  onCalendarsChanged?: () => void;
}

interface Loaded {
  settings: SettingsRecord;
  machine: MachineSettings;
  machineName: string;
  bootstrap: { profile_dir: string | null; env_override: string | null };
  sources: AudioSourceRow[];
  providers: ProviderRow[];
}

const onePath = (a: string | string[] | null): string | null => (typeof a === "string" && a !== "" ? a : null);

export function SettingsView(p: SettingsViewProps) {
  const [section, setSection] = useState<SectionName>(sectionOf(p.initialSection));
  const [data, setData] = useState<Loaded | null>(null);
  const [settings, setSettings] = useState<SettingsRecord | null>(null);
  const [machine, setMachine] = useState<MachineSettings | null>(null);
  const [sources, setSources] = useState<AudioSourceRow[]>([]);
  const [providers, setProviders] = useState<ProviderRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [noSound, setNoSound] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [moving, setMoving] = useState(false);
  // Values shown but not yet written; they stay on screen over a fresher record until their own write lands.
  const pendingSettings = useRef<Rec>({});
  const pendingMachine = useRef<Rec>({});
  const savers = useMemo(
    () => ({
      settings: new RecordSaver("settings", async () => await api.readSettings(), (r) => api.writeSettings(r)),
      machine: new RecordSaver(
        "machine",
        async () => (await api.machineSettings()).settings,
        (r) => api.updateMachineSettings(r),
      ),
    }),
    [],
  );

  const loadAll = useCallback(async () => {
    try {
      // Without a sound server the page still opens (Profile, vault, Providers); the Recordings section
      // alone says so, where audio matters.
      const sourcesOrNone = api.listAudioSources().catch((e) => {
        setNoSound(failureCause(e));
        return [];
      });
      const [s, m, b, src, prov] = await Promise.all([
        api.readSettings(),
        api.machineSettings(),
        api.bootstrapStatus(),
        sourcesOrNone,
        api.listProviders(),
      ]);
      setData({
        settings: s,
        machine: m.settings ?? {},
        machineName: m.machine ?? "",
        bootstrap: { profile_dir: b?.profile_dir ?? null, env_override: b?.env_override ?? null },
        sources: src,
        providers: prov,
      });
      setSettings({ ...s, ...pendingSettings.current });
      setMachine({ ...(m.settings ?? {}), ...pendingMachine.current });
      setSources(src);
      setProviders(prov);
    } catch (e) {
      setError(errorText(e));
      setLoadFailed(true);
    }
  }, []);

  const reloadMachine = useCallback(async () => {
    try {
      const m = await api.machineSettings();
      setMachine({ ...(m.settings ?? {}), ...pendingMachine.current });
    } catch {
      // The copy stays as it was.
    }
  }, []);

  useEffect(() => {
    void loadAll();
    let stop: (() => void) | null = null;
    let live = true;
    // Without the event the lists are read afresh when the page opens again.
    void ignoreBackgroundFailure(
      listen("audio-sources-changed", async () => {
      try {
        const [src, m] = await Promise.all([api.listAudioSources(), api.machineSettings()]);
        setSources(src);
        setNoSound(null);
        setMachine({ ...(m.settings ?? {}), ...pendingMachine.current });
      } catch {
        // The lists stay as they were.
      }
      }).then((un) => (live ? (stop = un) : un())),
    );
    // Use and Delete of a model change `asr.active` in the back end.
    const onModels = () => void reloadMachine();
    window.addEventListener(ASR_MODELS_CHANGED, onModels);
    return () => {
      live = false;
      stop?.();
      window.removeEventListener(ASR_MODELS_CHANGED, onModels);
    };
  }, [loadAll, reloadMachine]);

  useEffect(() => {
    setSection(sectionOf(p.initialSection));
  }, [p.initialSection]);

  useEffect(() => {
    document.querySelector(".main__body")?.scrollTo({ top: 0, behavior: "instant" as ScrollBehavior });
  }, [section]);

  const saveSetting = useCallback(
    async (field: string, value: unknown) => {
      if (!settings) return;
      pendingSettings.current = { ...pendingSettings.current, [field]: value };
      setSettings((cur) => (cur ? withField("settings", cur, field, value) : cur));
      try {
        const written = await savers.settings.save(field, value);
        if (Object.is(pendingSettings.current[field], value)) delete pendingSettings.current[field];
        setSettings({ ...written, ...pendingSettings.current });
        if (field === "default_summary_provider") void refreshProviderStatus();
      } catch (e) {
        setError(errorText(e));
      }
    },
    [settings, savers],
  );

  const saveMachineSetting = useCallback(
    async (field: string, value: unknown) => {
      if (!machine) return;
      pendingMachine.current = { ...pendingMachine.current, [field]: value };
      setMachine((cur) => (cur ? withField("machine", cur, field, value) : cur));
      try {
        const written = await savers.machine.save(field, value);
        if (Object.is(pendingMachine.current[field], value)) delete pendingMachine.current[field];
        setMachine({ ...written, ...pendingMachine.current });
      } catch (e) {
        setError(errorText(e));
      }
    },
    [machine, savers],
  );

  const providerSaved = useCallback(async () => {
    await loadAll();
    await refreshProviderStatus();
  }, [loadAll]);

  const current = data?.bootstrap.profile_dir ?? "(unknown)";

  /** The folder the user picks, or null when cancelled; a dialog that cannot open says why. */
  const pickFolder = useCallback(async () => {
    try {
      return onePath(await openFileDialog({ directory: true, multiple: false }));
    } catch (e) {
      setError(failureLine("open the folder dialog", e));
      return null;
    }
  }, []);

  const moveProfile = useCallback(async () => {
    const path = await pickFolder();
    if (!path) return;
    const ok = await askConfirm({
      title: `Move all data to ${path}?`,
      body: `Tamsu will restart into the new location. Old data at ${current} will remain in place until you delete it manually.`,
      confirmLabel: "Move profile",
      danger: true,
    });
    if (!ok) return;
    setMoving(true);
    try {
      await api.moveProfile(path);
    } catch (e) {
      setError(errorText(e));
      setMoving(false);
    }
  }, [current, pickFolder]);

  const switchProfile = useCallback(async () => {
    const path = await pickFolder();
    if (!path) return;
    try {
      const probe = await api.probeProfileDir(path);
      if (probe.is_current) {
        setError("That is already the current profile directory.");
        return;
      }
      const ok = probe.has_profile
        ? await askConfirm({
            title: "Switch to this profile?",
            body: `Tamsu will restart into ${path}. If its vault uses a passphrase, you'll need it to unlock. Your current profile stays intact at ${current}.`,
            confirmLabel: "Switch & restart",
          })
        : await askConfirm({
            title: probe.empty ? "Create a new profile here?" : "Folder is not a Tamsu profile — create one here?",
            body: `Tamsu will restart and set up a fresh profile in ${path}. Your current profile stays intact at ${current}.`,
            confirmLabel: "Create & restart",
          });
      if (!ok) return;
      await api.switchProfile(path);
    } catch (e) {
      setError(errorText(e));
    }
  }, [current, pickFolder]);

  const lock = useCallback(async () => {
    try {
      await api.lockVault();
    } catch {
      return;
    }
    p.onLocked();
  }, [p]);

  if (!settings || !data) {
    return (
      <div className="settings">
        <p className="meta">Loading…</p>
        {loadFailed && error && <p className="settings__error">{error}</p>}
      </div>
    );
  }

  const ctx: SectionContext = {
    settings,
    machine,
    machineName: data.machineName,
    sources,
    noSoundServer: noSound,
    providers,
    profileDir: data.bootstrap.profile_dir,
    envOverride: data.bootstrap.env_override,
    moving,
    saveSetting,
    saveMachineSetting,
    reloadMachine,
    providerSaved,
    setError,
    moveProfile,
    switchProfile,
    lock,
    launchWizard: p.onLaunchWizard,
    calendarsChanged: () => p.onCalendarsChanged?.(),
  };

  return (
    <div className="settings" data-section={section}>
      <nav className="settings__nav">
        <h1 className="h1 h1--sticky">Settings</h1>
        <div role="tablist" aria-orientation="vertical" aria-label="Settings sections" onKeyDown={(e) => onTabListKey(e, SETTINGS_SECTIONS, section, setSection, "vertical")}>
          {SETTINGS_SECTIONS.map((name) => (
            <button
              key={name}
              id={`settings-tab-${name}`}
              role="tab"
              aria-selected={name === section}
              aria-controls="settings-panel"
              tabIndex={name === section ? 0 : -1}
              className={name === section ? "settings-tab is-on" : "settings-tab"}
              onClick={() => setSection(name)}
            >
              {name}
            </button>
          ))}
        </div>
      </nav>
      <div className="settings__body" id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${section}`}>
        {SECTION_VIEWS[section](ctx)}
        {error && <p className="settings__error">{error}</p>}
      </div>
    </div>
  );
}

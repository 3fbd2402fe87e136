// What the settings page hands each section: its data and the page's actions.
import type { AudioSourceRow, MachineSettings, ProviderRow, SettingsRecord } from "../api/answers";

export interface SectionContext {
  settings: SettingsRecord;
  /** This machine's record; null until it has loaded. */
  machine: MachineSettings | null;
  machineName: string;
  sources: AudioSourceRow[];
  /** The cause when the sound server cannot be reached; null while it answers. */
  noSoundServer: string | null;
  /** The rows of `list_providers`, as answered. */
  providers: ProviderRow[];
  profileDir: string | null;
  envOverride: string | null;
  moving: boolean;
  saveSetting: (field: string, value: unknown) => Promise<void>;
  saveMachineSetting: (field: string, value: unknown) => Promise<void>;
  reloadMachine: () => Promise<void>;
  providerSaved: () => Promise<void>;
  setError: (text: string) => void;
  moveProfile: () => Promise<void>;
  switchProfile: () => Promise<void>;
  lock: () => Promise<void>;
  launchWizard: () => void;
  calendarsChanged: () => void;
}

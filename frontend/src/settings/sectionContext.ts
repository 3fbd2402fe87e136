// What the settings page hands each section: its data and the page's actions.
import type { Rec } from "./frame";

export interface SectionContext {
  settings: Rec;
  /** This machine's record; null until it has loaded. */
  machine: Rec | null;
  machineName: string;
  sources: Rec[];
  /** The cause when the sound server cannot be reached; null while it answers. */
  noSoundServer: string | null;
  /** The rows of `list_providers`, as answered. */
  providers: Rec[];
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

// Which component draws each settings section, and what the page hands it.
import type { ReactNode } from "react";
import type { Rec, SectionName } from "./frame";
import { AboutSection } from "./AboutSection";
import { CalendarsSection } from "./CalendarsSection";
import { DisplaySection } from "./DisplaySection";
import { IntegrationsSection } from "./IntegrationsSection";
import { McpSection } from "./McpSection";
import { ProfileSection } from "./ProfileSection";
import { PromptsSection } from "./PromptsSection";
import { ProvidersSection } from "./ProvidersSection";
import { RecordingsSection } from "./RecordingsSection";
import { StorageSection } from "./StorageSection";
import { TagsSection } from "./TagsSection";
import { VoiceprintsSection } from "./VoiceprintsSection";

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

export const SECTION_VIEWS: Record<SectionName, (c: SectionContext) => ReactNode> = {
  Recordings: (c) => c.machine && <RecordingsSection ctx={c} machine={c.machine} />,
  Display: (c) => c.machine && <DisplaySection machine={c.machine} machineName={c.machineName} saveMachineSetting={c.saveMachineSetting} />,
  Tags: () => <TagsSection />,
  Prompts: (c) => <PromptsSection settings={c.settings} saveSetting={c.saveSetting} />,
  Providers: (c) => c.machine && <ProvidersSection ctx={c} machine={c.machine} />,
  Integrations: () => <IntegrationsSection />,
  Storage: () => <StorageSection />,
  Voiceprints: () => <VoiceprintsSection />,
  Calendars: (c) => <CalendarsSection onCalendarsChanged={c.calendarsChanged} />,
  MCP: (c) => c.machine && <McpSection machine={c.machine} saveMachineSetting={c.saveMachineSetting} />,
  Profile: (c) => <ProfileSection ctx={c} />,
  About: (c) => <AboutSection settings={c.settings} saveSetting={c.saveSetting} />,
};

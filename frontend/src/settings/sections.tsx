// Which component draws each settings section, and what the page hands it.
import type { ReactNode } from "react";
import type { Rec, SectionName } from "./frame";
import { AboutSection } from "./AboutSection";
import { DisplaySection } from "./DisplaySection";
import { McpSection } from "./McpSection";
import { ProfileSection } from "./ProfileSection";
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

export function NotAvailable({ name }: { name: string }) {
  return (
    <div className="settings-section" data-section={name}>
      <h2 className="h1">{name}</h2>
      <p className="meta settings-section__unavailable">The {name} section is not available in this version.</p>
    </div>
  );
}

export const SECTION_VIEWS: Record<SectionName, (c: SectionContext) => ReactNode> = {
  Recordings: (c) => c.machine && <RecordingsSection ctx={c} machine={c.machine} />,
  Display: (c) => c.machine && <DisplaySection machine={c.machine} machineName={c.machineName} saveMachineSetting={c.saveMachineSetting} />,
  Tags: () => <TagsSection />,
  Prompts: () => <NotAvailable name="Prompts" />,
  Providers: (c) => c.machine && <ProvidersSection ctx={c} machine={c.machine} />,
  Integrations: () => <NotAvailable name="Integrations" />,
  Storage: () => <StorageSection />,
  Voiceprints: () => <VoiceprintsSection />,
  Calendars: () => <NotAvailable name="Calendars" />,
  MCP: (c) => c.machine && <McpSection machine={c.machine} saveMachineSetting={c.saveMachineSetting} />,
  Profile: (c) => <ProfileSection ctx={c} />,
  About: (c) => <AboutSection settings={c.settings} saveSetting={c.saveSetting} />,
};

// Which component draws each settings section.
import type { ReactNode } from "react";
import type { SectionName } from "./frame";
import type { SectionContext } from "./sectionContext";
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

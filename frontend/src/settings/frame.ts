// The settings page's section names and the saves that always send a whole, freshly read record.
import { ignoreBackgroundFailure } from "../api/failures";

export const SETTINGS_SECTIONS = [
  "Recordings",
  "Display",
  "Tags",
  "Prompts",
  "Providers",
  "Integrations",
  "Storage",
  "Voiceprints",
  "Calendars",
  "MCP",
  "Profile",
  "About",
] as const;

export type SectionName = (typeof SETTINGS_SECTIONS)[number];

/** The section a route names, or "Recordings" for none or an unknown name. */
export function sectionOf(name: string | null | undefined): SectionName {
  return (SETTINGS_SECTIONS as readonly string[]).includes(name ?? "") ? (name as SectionName) : "Recordings";
}

export type Rec = Record<string, unknown>;

/** The record as written for one changed field: the fresh record with only that field replaced. */
export function withField(kind: "settings" | "machine", fresh: Rec, field: string, value: unknown): Rec {
  const next: Rec = { ...fresh, [field]: value };
  // Choosing a microphone by id drops the stable key, so the id wins on the next start.
  if (kind === "machine" && field === "default_mic_source_id") next.default_mic_key = null;
  // The active model changes through its own command; a tuning save keeps whatever is stored.
  if (kind === "machine" && field === "asr" && value && typeof value === "object" && fresh.asr && typeof fresh.asr === "object")
    next.asr = { ...(value as Rec), active: (fresh.asr as Rec).active ?? null };
  return next;
}

/**
 * Saves of one record, one after another: each reads the record afresh, replaces only its field and writes
 * that, so a change made elsewhere meanwhile (text size, rail order, another window) is never undone.
 */
export class RecordSaver {
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly kind: "settings" | "machine",
    private readonly read: () => Promise<Rec>,
    private readonly write: (rec: Rec) => Promise<unknown>,
  ) {}

  /** Answers the record written; rejects with the failure of the read or the write. */
  save(field: string, value: unknown): Promise<Rec> {
    const run = this.tail.then(async () => {
      const next = withField(this.kind, await this.read(), field, value);
      await this.write(next);
      return next;
    });
    // The caller of this save gets its failure; the next save only waits for it to end.
    this.tail = ignoreBackgroundFailure(run);
    return run;
  }
}

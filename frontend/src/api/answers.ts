// What the back end's commands answer, as the interface reads it: one shape per record, named once.
// Views that add their own rules import these and keep only the rules.

export interface Tag {
  id: string;
  name: string;
  color_hex: string;
  created_at_unix_seconds: number;
  use_count: number;
  vocab_md?: string | null;
  prompt_md?: string | null;
}

export interface RecordingSnapshot {
  state?: "recording" | "paused" | "stopped" | string;
  session_id?: string;
  session_root?: string;
  started_at_unix_seconds?: number;
  live_mode_label?: string;
}

/** `read_finalize_status`'s answer. */
export interface FinalizeStatus {
  stage: string;
  progress?: number;
  message?: string | null;
  updated_at_unix?: number;
}

export interface BootstrapStatus {
  has_bootstrap: boolean;
  profile_dir: string | null;
  platform_default: string;
  env_override: string | null;
}

export interface UpdateAnswer {
  update_available: boolean;
  latest: string;
  current: string;
  url: string | null;
  notes: string | null;
}

export interface AsrModelRow {
  id: string;
  engine: string;
  display: string;
  installed: boolean;
  active: boolean;
  bundled_floor: boolean;
  profile_copy: boolean;
  multilingual: boolean;
  bytes: number;
  license: string;
}

export interface VoiceprintRow {
  id: string;
  display_name: string;
  email: string | null;
  session_count: number;
  sample_count: number;
}

export interface CalendarSubscription {
  id: string;
  name: string;
  url: string;
  enabled: boolean;
  color_hex: string;
  tag_id: string | null;
}

export interface RefreshResult {
  subscriptions_scanned: number;
  events_loaded: number;
  errors: string[];
}

export interface Attendee {
  display_name?: string | null;
  email?: string | null;
}

export interface UpcomingEvent {
  id: string;
  uid: string;
  subscription_id: string;
  subscription_name?: string;
  subscription_color?: string;
  subscription_tag_id?: string | null;
  title: string;
  start_unix_seconds: number;
  end_unix_seconds: number;
  location?: string | null;
  attendees?: Attendee[];
}

/** One place the program looks for a model family, in the order it looks. */
export interface ModelFamilyPlace {
  place: "profile" | "system" | "program";
  folder: string;
  missing: string[];
}

export interface ModelFamilyRow {
  family: string;
  installed: boolean;
  folder: string | null;
  missing: string[];
  command: string | null;
  places: ModelFamilyPlace[];
}

export type PromptOutput = "classic" | "sectioned";

export interface Prompt {
  id: string;
  name: string;
  output: PromptOutput;
  directive_md: string;
  builtin: boolean;
}

export interface AnalysisRecord {
  prompt_id: string;
  prompt_name: string;
  markdown: string;
  generated_at_unix_seconds: number;
}

export interface Chapter {
  title: string;
  start_hms: string;
  summary?: string | null;
}

export interface SummaryRecord {
  markdown: string;
  structured?: { tldr?: string | null } | null;
  user_edited?: boolean;
}

export interface SpeakerRecord {
  cluster_id?: number;
  display_name?: string | null;
  is_user_labeled?: boolean;
  match_confidence?: number | null;
  side?: string | null;
  [k: string]: unknown;
}

/** One invitee as the manifest stores it. */
export interface AttendeeRecord {
  display_name: string;
  role: "self" | "other";
}

/** The parts of manifest.json the session view reads. A chunk still being recorded, or left open by a
 * recording that never stopped, has no duration yet. */
export interface ManifestLike {
  created_at_unix_seconds?: number;
  chunks?: Array<{ duration_seconds?: number | null }>;
  diarization_unavailable?: boolean;
  /** Set, on the manifest or on one of its stretches of recording, once a recording that never stopped was recovered. */
  interrupted?: boolean;
  recording_segments?: Array<{ interrupted?: boolean }>;
}

export interface Payloads {
  summary: boolean;
  notes: boolean;
  transcript: boolean;
}

export interface Destination {
  id: string;
  name: string;
  enabled: boolean;
  kind: string;
  webhook_url: string | null;
  auth_kind: "none" | "bearer" | "header";
  auth_header_name: string | null;
  payloads: Payloads;
}
export interface SessionMeta {
  title: string | null;
  tag_ids: string[];
  attendees?: Array<{ display_name: string; role: string }>;
  sent_integration_ids?: string[];
}
export interface Delivery {
  at_unix_seconds: number;
  session_id: string;
  meeting_title: string | null;
  integration_id: string;
  integration_name: string;
  kind: string;
  payloads_sent: string[];
  status: string;
}

export interface RunStep {
  label: string;
  status: string;
  duration_ms: number;
}

export interface Run {
  run_id: string;
  at_unix_seconds: number;
  workflow_name: string;
  session_id: string;
  session_title: string | null;
  status: string;
  steps: RunStep[];
}

export interface QueuedRun {
  run_id: string;
  workflow_name: string;
  session_id: string;
  session_title: string | null;
}

export interface SearchMatch {
  source: string;
  snippet: string;
}

export interface SearchHit {
  session_id: string;
  title: string | null;
  created_at_unix_seconds: number;
  match_source: string;
  matches: SearchMatch[];
}

export interface SpeechLevel {
  device: string;
  effective_dbfs: number | null;
  override_dbfs: number | null;
  /** None while the device has no level. */
  source: string | null;
  samples: number;
}

export interface ProviderRow {
  name: string;
  has_key: boolean;
  model: string | null;
  base_url: string | null;
}

export interface Contact {
  id: string;
  display_name: string;
  emails: string[];
}

export interface RecordingsStats {
  session_count: number;
  wav_bytes: number;
  opus_bytes: number;
  deletable_session_count: number;
  deletable_bytes: number;
}

// Workflows, exactly as the engine reads them.
export type Trigger = "finalized" | "deleted" | "imported" | "finalize_failed";

export type GroupNode = { type: "all" | "any"; children: ConditionNode[] };
export type LeafNode =
  | { type: "has_tag"; tag_id: string }
  | { type: "has_participant"; contact_id: string }
  | { type: "title_contains"; needle: string };
export type ConditionNode = GroupNode | LeafNode;

export type RunPromptStep = { type: "run_prompt"; prompt_id: string; send_to_integration: string | null; write_to_dir: string | null };
export type PushStep = { type: "push_integration"; integration_id: string };
export type Step = RunPromptStep | PushStep;

export interface Workflow {
  id: string;
  name: string;
  enabled: boolean;
  trigger: Trigger;
  condition: ConditionNode;
  actions: Step[];
  created_at_unix_seconds: number;
}

/** One row of `list_sessions`. */
export interface SessionListEntry {
  session_id: string;
  created_at_unix_seconds: number;
  finalized_at_unix_seconds: number | null;
  title: string | null;
  tag_ids: string[];
  /** None when the chunks' durations add up to 0. */
  duration_seconds: number | null;
  has_transcript: boolean;
  has_dedup: boolean;
  has_summary: boolean;
  interrupted: boolean;
}

/** `read_session`: the manifest as stored and the transcript's text. */
export interface SessionRead {
  session_id: string;
  manifest_json: ManifestLike;
  transcript_md: string | null;
  has_transcript: boolean;
  has_dedup: boolean;
  has_summary: boolean;
}

export interface ChaptersRecord {
  chapters: Chapter[];
  model?: string | null;
  generated_at_unix_seconds?: number;
}

export interface ProviderStatusAnswer {
  state: string;
  provider?: string | null;
  hint?: string | null;
}

/** The engines' per-machine parameters; fields the page does not know are kept for the next write. */
export interface AsrTuning {
  active?: string | null;
  parakeet?: Record<string, unknown> & { window_s?: number; hop_s?: number; margin_s?: number; encoder_threads?: number; spin?: boolean };
  whisper?: Record<string, unknown> & { language?: string | null; window_cap_s?: number; threads?: number };
  [k: string]: unknown;
}

/** The summary providers, by the names the settings and the vault store them under. */
export type ProviderKind = "groq" | "openai" | "anthropic" | "lm_studio" | "ollama" | "tamsu_gateway";
export type AecMode = "auto" | "always" | "never";
export type DebugLevel = "off" | "basic" | "full";

/** One machine's record, kept whole so unknown fields survive a write. */
export type MachineSettings = Record<string, unknown> & {
  default_mic_source_id?: number | null;
  default_mic_key?: string | null;
  show_live_captions?: boolean;
  aec_mode_override?: AecMode;
  denoise_enabled?: boolean;
  debug_level?: DebugLevel;
  css_theme?: string | null;
  appearance?: string;
  ui_zoom?: number;
  asr?: AsrTuning;
};

/** `machine_settings`: this machine's key and its record. */
export interface MachineSettingsAnswer {
  machine: string;
  settings: MachineSettings;
}

/** `read_settings`: the whole record, kept whole so unknown fields survive a write. */
export type SettingsRecord = Record<string, unknown> & {
  auto_update_check?: boolean;
  nav_order?: string[];
  default_summary_provider?: ProviderKind | null;
  default_summary_prompt_id?: string | null;
  user_display_name?: string | null;
  reminder_lead_seconds?: number;
};

export interface VaultStatus {
  vault_exists: boolean;
  unlocked: boolean;
}

export interface ProfileProbe {
  is_current: boolean;
  has_profile: boolean;
  empty: boolean;
}

export interface AudioSourceRow {
  id: number;
  kind: string;
  node_name: string;
  description: string;
}

export interface DiarizerStatus {
  machine: string;
  /** As stored: anything but "voxseg" separates speakers with k-means. */
  choice: string;
}

export interface McpStatus {
  enabled: boolean;
  running: boolean;
  port: number;
  token: string | null;
  endpoint: string;
  /** The connect command for a command-line client; null without a token. */
  claude_command: string | null;
}

export interface ChatThreadRecord {
  messages: Array<{ role: string; content: string; ts?: number; context?: unknown }>;
  transcript_cursor_ms?: number;
  transcript_seeded?: boolean;
}

export interface ImportAnswer {
  session_id: string;
  duration_secs: number;
  quality_ok: boolean;
  quality_note: string | null;
}

export interface DeleteAllAnswer {
  deleted_sessions: number;
  freed_bytes: number;
}

export interface PolishAnswer {
  batches: number;
  segments_polished: number;
  segments_unchanged: number;
  failed_batches: number;
}

export interface ExtractChaptersAnswer {
  chapters: Chapter[];
  skipped: boolean;
  reason: string | null;
}

export interface SplitAnswer {
  new_session_id: string;
  chunks_moved: number;
  chunks_kept: number;
}

export interface TruncateAnswer {
  chunks_kept: number;
  chunks_removed: number;
  duration_seconds: number;
}

export interface RematchAnswer {
  sessions_scanned: number;
  clusters_matched: number;
}

export interface EnrollAnswer {
  voiceprint_id: string;
  vector_dim: number;
  samples_ms: number;
}

export interface BuildInfo {
  version: string;
  sha: string;
  tagged: boolean;
}

export interface FinalizeRecovery {
  attempts: number;
  failed: boolean;
  /** Left out when the record holds none. */
  reason?: string | null;
  updated_at_unix: number;
}

export interface LiveTranscriptLine {
  track: "mic" | "system";
  text: string;
  start_ms: number;
  end_ms: number;
  kind: "final" | "possible_missed_speech";
}

export interface DiarizeAnswer {
  speakers: number;
  segments_labeled: number;
}

export interface DedupAnswer {
  dropped: number;
  kept: number;
}

export interface QaCitation {
  session_id: string;
  session_title: string | null;
  created_at_unix_seconds: number | null;
  start_ms: number | null;
  score: number;
  excerpt: string;
}

export interface QaAnswer {
  answer: string;
  indexed_sessions: number;
  total_chunks: number;
  citations: QaCitation[];
}

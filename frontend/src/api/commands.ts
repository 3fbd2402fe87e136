// Every back-end command the interface calls: its arguments as sent and its answer as read.
import type * as A from "./answers";

type None = Record<string, never>;
/** A command whose answer the interface does not read (mostly null; a stop answers the session's folder). */
type Done<Args = None> = { args: Args; answer: unknown };
type Cmd<Args, Answer> = { args: Args; answer: Answer };
type Id = { id: string };
type Session = { sessionId: string };
type Cluster = { sessionId: string; clusterId: number };
type SessionReq = { req: { session_id: string } };
/** `req` of the finalize cascade and its resume: no provider or model takes the settings' defaults. */
type FinalizeReq = { req: { session_id: string; summary_provider?: A.ProviderKind | null; skip_label_gate?: boolean; model?: string | null } };
/** A streamed command's arguments: the bridge adds the channel its pieces come on (invokeStream). */
type Streamed<Args> = Args & { onToken: number };

/** A destination's secret: kept as stored, none, or a new one. */
export type AuthRequest = { type: "keep" } | { type: "none" } | { type: "header"; name: string; value: string } | { type: "bearer"; token: string };

export interface IntegrationSaveRequest {
  id: string | null;
  name: string;
  enabled: boolean;
  webhook_url: string;
  auth: AuthRequest;
  payloads: A.Payloads;
}

/** `req` of start_recording. */
export interface StartRequest {
  mic_source_id: number;
  system_source_id?: number | null;
  session_id?: string | null;
  title?: string | null;
  tag_ids?: string[];
  notes_md?: string | null;
  meeting_id?: string | null;
  calendar_link?: CalendarLink | null;
  attendees?: A.AttendeeRecord[];
  single_local_speaker?: boolean | null;
}

/** The calendar event a recording was started from. */
export interface CalendarLink {
  provider: string;
  event_id: string;
  recurrence_id?: string | null;
  planned_start_unix_seconds: number;
  planned_end_unix_seconds: number;
}

/** `req` of session_meta_update: a field left out is kept as stored. */
export interface SessionMetaUpdate {
  session_id: string;
  title?: string | null;
  tag_ids?: string[] | null;
  attendees?: A.AttendeeRecord[] | null;
  created_at_unix_seconds?: number | null;
}

/** `req` of import_audio_meeting. */
export interface ImportAudioRequest {
  title?: string | null;
  notes_md?: string;
  tag_ids?: string[];
  audio_path: string;
  expected_speakers?: number | null;
}

/** `req` of save_prompt: no id saves a new prompt (its output kind is used only then). */
export interface SavePromptRequest {
  id: string | null;
  name: string;
  directive_md: string;
  output: A.PromptOutput;
}

/** `req` of run_analysis: a saved prompt wins over an ad-hoc directive. */
export interface RunAnalysisRequest {
  session_id: string;
  prompt_id?: string | null;
  directive_md?: string | null;
}

/** `req` of search_sessions: every filter given must hold. */
export interface SearchRequest {
  query?: string | null;
  tag_ids?: string[] | null;
  contact_ids?: string[] | null;
  date_from?: number | null;
  date_to?: number | null;
}

export interface CreateTagRequest {
  name: string;
  color_hex: string;
  prompt_md?: string | null;
  vocab_md?: string | null;
}

/** `req` of update_tag: a field left out or null is kept as stored. */
export type UpdateTagRequest = { id: string } & Partial<CreateTagRequest>;

/** `req` of update_calendar_subscription: a field left out is kept; a tag_id of "" removes the tag. */
export interface UpdateSubscriptionRequest {
  id: string;
  name?: string | null;
  url?: string | null;
  enabled?: boolean | null;
  color_hex?: string | null;
  tag_id?: string | null;
}

export interface Commands {
  // Terms, consent, updates and the system's own handlers.
  consent_status: Cmd<None, boolean>;
  accept_consent: Done;
  eula_status: Cmd<None, boolean>;
  accept_eula: Done;
  check_for_update: Cmd<None, A.UpdateAnswer>;
  open_external: Done<{ url: string }>;
  open_logs_dir: Done;
  open_profile_dir: Done;
  build_info: Cmd<None, A.BuildInfo>;

  // Profile, settings and the vault.
  bootstrap_status: Cmd<None, A.BootstrapStatus>;
  bootstrap_set: Done<{ profileDir: string }>;
  env_profile_dir: Cmd<None, string | null>;
  probe_profile_dir: Cmd<{ path: string }, A.ProfileProbe>;
  move_profile: Done<{ newPath: string }>;
  switch_profile: Done<{ path: string }>;
  read_settings: Cmd<None, A.SettingsRecord>;
  write_settings: Done<{ settings: A.SettingsRecord }>;
  machine_settings: Cmd<None, A.MachineSettingsAnswer>;
  update_machine_settings: Done<{ settings: A.MachineSettings }>;
  list_css_themes: Cmd<None, string[]>;
  read_css_theme: Cmd<{ name: string }, string>;
  vault_status: Cmd<None, A.VaultStatus>;
  /** As the profile's file holds it: anything but "machine" is a passphrase vault. */
  vault_kind: Cmd<None, string>;
  init_vault: Done<{ passphrase: string }>;
  init_vault_machine_mode: Done;
  unlock_vault: Done<{ passphrase: string }>;
  lock_vault: Done;
  reset_vault: Done;
  change_vault_passphrase: Done<{ oldPassphrase: string; newPassphrase: string }>;
  switch_vault_mode: Cmd<{ newPassphrase: string | null }, string>;

  // Providers, prompts, summaries and analyses.
  list_providers: Cmd<None, A.ProviderRow[]>;
  set_provider: Done<{ provider: A.ProviderKind; config: { api_key: string | null; model: string | null; base_url: string | null } }>;
  list_provider_models: Cmd<{ provider: A.ProviderKind; apiKey?: string | null; baseUrl?: string | null }, string[]>;
  summary_provider_status: Cmd<None, A.ProviderStatusAnswer>;
  list_prompts: Cmd<None, A.Prompt[]>;
  save_prompt: Cmd<{ req: SavePromptRequest }, A.Prompt>;
  delete_prompt: Done<Id>;
  reset_prompt: Done<Id>;
  set_default_summary_prompt: Done<Id>;
  summary_load: Cmd<Session, A.SummaryRecord | null>;
  summary_save_edit: Done<{ sessionId: string; markdown: string }>;
  summary_regenerate: Done<{ sessionId: string; promptId: string | null }>;
  run_analysis: Cmd<{ req: RunAnalysisRequest }, A.AnalysisRecord>;
  analysis_load: Cmd<{ sessionId: string; promptId: string }, A.AnalysisRecord | null>;

  // Transcription models and speaker separation.
  list_asr_models: Cmd<None, A.AsrModelRow[]>;
  model_families_status: Cmd<None, A.ModelFamilyRow[]>;
  set_active_asr_model: Done<Id>;
  delete_asr_model: Done<Id>;
  download_asr_model: Done<{ requestId: string; id: string }>;
  cancel_asr_download: Done<{ requestId: string }>;
  asr_model_available: Cmd<None, boolean>;
  diarizer_status: Cmd<None, A.DiarizerStatus>;
  set_diarizer: Cmd<{ choice: "kmeans" | "voxseg" }, A.DiarizerStatus>;

  // Recording, its sources and its levels.
  list_audio_sources: Cmd<None, A.AudioSourceRow[]>;
  start_recording: Cmd<{ req: StartRequest }, A.RecordingSnapshot>;
  pause_recording: Done;
  resume_recording: Done;
  stop_recording: Done;
  cancel_recording: Done;
  /** The recording's state label; null when nothing records. */
  current_recording: Cmd<None, string | null>;
  recording_snapshot: Cmd<None, A.RecordingSnapshot | null>;
  switch_recording_mic: Done<{ sourceId: number }>;
  set_mic_muted: Done<{ muted: boolean }>;
  maybe_rotate_chunk: Done<{ intervalSecs: number }>;
  start_mic_meter: Done<{ requestId: string; sourceId: number }>;
  stop_mic_meter: Done<{ requestId: string }>;
  speech_levels_list: Cmd<None, A.SpeechLevel[]>;
  speech_level_set_override: Done<{ device: string; dbfs?: number | null }>;
  calibrate_speech_level: Done<{ sourceId: number; device: string }>;

  // Finalizing.
  recording_finalize_and_summarize: Done<FinalizeReq>;
  recording_resume_finalize: Done<FinalizeReq>;
  finalize_recovery: Cmd<Session, A.FinalizeRecovery>;
  retry_finalize: Done<Session>;
  read_finalize_status: Cmd<Session, A.FinalizeStatus | null>;
  read_live_transcript: Cmd<Session, A.LiveTranscriptLine[]>;
  mark_session_complete: Done<Session>;
  repair_session: Cmd<Session, number>;
  transcribe: Done<SessionReq>;
  dedup: Cmd<SessionReq, A.DedupAnswer>;
  polish: Cmd<SessionReq, A.PolishAnswer>;

  // The library and one meeting.
  list_sessions: Cmd<None, A.SessionListEntry[]>;
  read_session: Cmd<Session, A.SessionRead>;
  session_meta_get: Cmd<Session, A.SessionMeta>;
  session_meta_update: Done<{ req: SessionMetaUpdate }>;
  session_assign_tags: Done<{ sessionId: string; tagIds: string[] }>;
  session_notes_load: Cmd<Session, string>;
  session_notes_save: Done<{ sessionId: string; markdown: string }>;
  session_has_playback_audio: Cmd<Session, boolean>;
  session_playback_audio_bytes: Cmd<Session, ArrayBuffer>;
  delete_session: Done<Session>;
  split_session_at: Cmd<{ sessionId: string; cutMs: number }, A.SplitAnswer>;
  truncate_session_after: Cmd<{ sessionId: string; cutMs: number }, A.TruncateAnswer>;
  save_text_file: Done<{ path: string; contents: string }>;
  create_note_session: Cmd<{ req: { title: string | null; notes_md: string; tag_ids: string[] } }, string>;
  import_audio_meeting: Cmd<{ req: ImportAudioRequest }, A.ImportAnswer>;
  recordings_stats: Cmd<None, A.RecordingsStats>;
  recordings_delete_all: Cmd<None, A.DeleteAllAnswer>;
  load_session_chapters: Cmd<Session, A.ChaptersRecord | null>;
  extract_session_chapters: Cmd<SessionReq, A.ExtractChaptersAnswer>;
  live_chat_load: Cmd<Session, A.ChatThreadRecord | null>;
  live_chat_delete: Done<Session>;
  live_chat_send_stream: Cmd<
    Streamed<{ req: { session_id: string; user_text: string; transcript_tail: string; tail_end_ms: number } }>,
    { chat?: unknown } | null
  >;

  // Speakers and known voices.
  list_session_speakers: Cmd<Session, A.SpeakerRecord[]>;
  set_session_speaker_label: Done<Cluster & { displayName: string; email?: string | null }>;
  session_speaker_sample_audio_bytes: Cmd<Cluster, ArrayBuffer>;
  session_speaker_sample_text: Cmd<Cluster, string>;
  add_session_speaker: Done<{ sessionId: string; displayName: string; email?: string | null; voiceprintId?: string | null }>;
  detach_speaker_voiceprint: Done<Cluster>;
  remove_speaker_cluster: Done<Cluster>;
  enroll_voiceprint_from_speaker: Cmd<{ req: { session_id: string; cluster_id: number; display_name: string; email: string | null } }, A.EnrollAnswer>;
  diarize_session: Cmd<{ sessionId: string; expectedSpeakers: number | null; track: "others" | "mic" | "both" | null }, A.DiarizeAnswer>;
  list_voiceprints: Cmd<None, A.VoiceprintRow[]>;
  rename_voiceprint: Done<{ req: { id: string; display_name: string; email: string | null } }>;
  delete_voiceprint: Done<Id>;
  rematch_all_sessions: Cmd<None, A.RematchAnswer>;

  // Tags and contacts.
  list_tags: Cmd<None, A.Tag[]>;
  search_tags: Cmd<{ query: string }, A.Tag[]>;
  create_tag: Cmd<{ req: CreateTagRequest }, A.Tag>;
  update_tag: Cmd<{ req: UpdateTagRequest }, A.Tag>;
  delete_tag: Done<{ id: string; force: boolean }>;
  list_contacts: Cmd<None, A.Contact[]>;

  // Search and questions.
  search_sessions: Cmd<{ req: SearchRequest }, A.SearchHit[]>;
  qa_ask_stream: Cmd<Streamed<{ req: { query: string } }>, A.QaAnswer>;

  // Calendars and reminders.
  list_calendar_subscriptions: Cmd<None, A.CalendarSubscription[]>;
  add_calendar_subscription: Done<{ req: { name: string; url: string } }>;
  update_calendar_subscription: Done<{ req: UpdateSubscriptionRequest }>;
  delete_calendar_subscription: Done<Id>;
  refresh_calendars: Cmd<None, A.RefreshResult>;
  list_upcoming_events: Cmd<{ req: { days: number | null } }, A.UpcomingEvent[]>;
  dismiss_calendar_event: Done<{ subscriptionId: string; uid: string }>;
  show_reminder_window: Done<{ title: string }>;
  reminder_payload: Cmd<None, string | null>;
  reminder_action: Done<{ open: boolean }>;

  // Integrations and workflows.
  list_integrations: Cmd<None, A.Destination[]>;
  upsert_integration: Done<{ req: IntegrationSaveRequest }>;
  delete_integration: Done<Id>;
  integration_push: Done<{ sessionId: string; integrationId: string }>;
  integration_history: Cmd<{ limit: number; skip: number }, A.Delivery[]>;
  workflows_list: Cmd<None, A.Workflow[]>;
  workflow_upsert: Cmd<{ req: A.Workflow }, A.Workflow>;
  workflow_delete: Done<Id>;
  workflow_history_read: Cmd<{ limit: number; skip: number }, A.Run[]>;
  workflow_queue_state: Cmd<None, A.QueuedRun[]>;

  // The MCP server.
  mcp_status: Cmd<None, A.McpStatus>;
  mcp_apply: Cmd<None, A.McpStatus>;
  mcp_regenerate_token: Cmd<None, A.McpStatus>;
  mcp_port_available: Cmd<{ port: number }, boolean>;

  // Windows.
  show_mini_window: Done;
  show_main_window: Done;
}

export type CommandName = keyof Commands;
export type Args<K extends CommandName> = Commands[K]["args"];
export type Answer<K extends CommandName> = Commands[K]["answer"];

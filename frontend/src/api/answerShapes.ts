// The shape of every command's answer, checked as it arrives: an answer that does not match its
// record fails the call with the command's name, instead of reaching a view as a wrong value.
import type * as A from "./answers";
import type { Answer, CommandName } from "./commands";
import { anything, bool, byType, bytes, either, lazy, list, nullable, num, oneOf, optional, record, str, type Check } from "./shape";

const strings = list(str);
const maybeText = optional(nullable(str));

const tag = record<A.Tag>({
  id: str,
  name: str,
  color_hex: str,
  created_at_unix_seconds: num,
  use_count: num,
  vocab_md: maybeText,
  prompt_md: maybeText,
});

const snapshot = record<A.RecordingSnapshot>({
  state: optional(str),
  session_id: optional(str),
  session_root: optional(str),
  started_at_unix_seconds: optional(num),
  live_mode_label: optional(str),
});

const finalizeStatus = record<A.FinalizeStatus>({ stage: str, progress: optional(num), message: maybeText, updated_at_unix: optional(num) });

const prompt = record<A.Prompt>({ id: str, name: str, output: oneOf("classic", "sectioned"), directive_md: str, builtin: bool });
const analysis = record<A.AnalysisRecord>({ prompt_id: str, prompt_name: str, markdown: str, generated_at_unix_seconds: num });
const chapter = record<A.Chapter>({ title: str, start_hms: str, summary: maybeText });
const diarizer = record<A.DiarizerStatus>({ machine: str, choice: str });
const mcp = record<A.McpStatus>({ enabled: bool, running: bool, port: num, token: nullable(str), endpoint: str, claude_command: nullable(str) });
const payloads = record<A.Payloads>({ summary: bool, notes: bool, transcript: bool });

const leaf = byType<A.LeafNode>({
  has_tag: record({ type: oneOf("has_tag"), tag_id: str }),
  has_participant: record({ type: oneOf("has_participant"), contact_id: str }),
  title_contains: record({ type: oneOf("title_contains"), needle: str }),
});
const isGroup = (v: unknown) => typeof v === "object" && v !== null && "type" in v && (v.type === "all" || v.type === "any");
const condition: Check<A.ConditionNode> = lazy(() =>
  either(isGroup, record<A.GroupNode>({ type: oneOf("all", "any"), children: list(condition) }), leaf),
);
const workflow = record<A.Workflow>({
  id: str,
  name: str,
  enabled: bool,
  trigger: oneOf("finalized", "deleted", "imported", "finalize_failed"),
  condition,
  actions: list(
    byType<A.Step>({
      run_prompt: record({ type: oneOf("run_prompt"), prompt_id: str, send_to_integration: nullable(str), write_to_dir: nullable(str) }),
      push_integration: record({ type: oneOf("push_integration"), integration_id: str }),
    }),
  ),
  created_at_unix_seconds: num,
});

const settings = record<A.SettingsRecord>({
  auto_update_check: optional(bool),
  nav_order: optional(strings),
  default_summary_provider: optional(nullable(oneOf("groq", "openai", "anthropic", "lm_studio", "ollama", "tamsu_gateway"))),
  default_summary_prompt_id: maybeText,
  user_display_name: maybeText,
  reminder_lead_seconds: optional(num),
});

const tuning = record<A.AsrTuning>({
  active: maybeText,
  parakeet: optional(
    record<NonNullable<A.AsrTuning["parakeet"]>>({
      window_s: optional(num),
      hop_s: optional(num),
      margin_s: optional(num),
      encoder_threads: optional(num),
      spin: optional(bool),
    }),
  ),
  whisper: optional(record<NonNullable<A.AsrTuning["whisper"]>>({ language: maybeText, window_cap_s: optional(num), threads: optional(num) })),
});

const machineSettings = record<A.MachineSettings>({
  default_mic_source_id: optional(nullable(num)),
  default_mic_key: maybeText,
  show_live_captions: optional(bool),
  aec_mode_override: optional(oneOf("auto", "always", "never")),
  denoise_enabled: optional(bool),
  debug_level: optional(oneOf("off", "basic", "full")),
  css_theme: maybeText,
  appearance: optional(str),
  ui_zoom: optional(num),
  asr: optional(tuning),
});

const speaker = record<A.SpeakerRecord>({
  cluster_id: optional(num),
  display_name: maybeText,
  is_user_labeled: optional(bool),
  match_confidence: optional(nullable(num)),
  side: maybeText,
});

const manifest = record<A.ManifestLike>({
  created_at_unix_seconds: optional(num),
  chunks: optional(list(record({ duration_seconds: optional(nullable(num)) }))),
  diarization_unavailable: optional(bool),
  interrupted: optional(bool),
  recording_segments: optional(list(record({ interrupted: optional(bool) }))),
});

export const ANSWERS: { [K in CommandName]: Check<Answer<K>> } = {
  consent_status: bool,
  accept_consent: anything,
  eula_status: bool,
  accept_eula: anything,
  check_for_update: record<A.UpdateAnswer>({ update_available: bool, latest: str, current: str, url: nullable(str), notes: nullable(str) }),
  open_external: anything,
  open_logs_dir: anything,
  open_profile_dir: anything,
  build_info: record<A.BuildInfo>({ version: str, sha: str, tagged: bool }),

  bootstrap_status: record<A.BootstrapStatus>({ has_bootstrap: bool, profile_dir: nullable(str), platform_default: str, env_override: nullable(str) }),
  bootstrap_set: anything,
  env_profile_dir: nullable(str),
  probe_profile_dir: record<A.ProfileProbe>({ is_current: bool, has_profile: bool, empty: bool }),
  move_profile: anything,
  switch_profile: anything,
  read_settings: settings,
  write_settings: anything,
  machine_settings: record<A.MachineSettingsAnswer>({ machine: str, settings: machineSettings }),
  update_machine_settings: anything,
  list_css_themes: strings,
  read_css_theme: str,
  vault_status: record<A.VaultStatus>({ vault_exists: bool, unlocked: bool }),
  vault_kind: str,
  init_vault: anything,
  init_vault_machine_mode: anything,
  unlock_vault: anything,
  lock_vault: anything,
  reset_vault: anything,
  change_vault_passphrase: anything,
  switch_vault_mode: str,

  list_providers: list(record<A.ProviderRow>({ name: str, has_key: bool, model: nullable(str), base_url: nullable(str) })),
  set_provider: anything,
  list_provider_models: strings,
  summary_provider_status: record<A.ProviderStatusAnswer>({ state: str, provider: maybeText, hint: maybeText }),
  list_prompts: list(prompt),
  save_prompt: prompt,
  delete_prompt: anything,
  reset_prompt: anything,
  set_default_summary_prompt: anything,
  summary_load: nullable(
    record<A.SummaryRecord>({
      markdown: str,
      structured: optional(nullable(record<{ tldr?: string | null }>({ tldr: maybeText }))),
      user_edited: optional(bool),
    }),
  ),
  summary_save_edit: anything,
  summary_regenerate: anything,
  run_analysis: analysis,
  analysis_load: nullable(analysis),

  list_asr_models: list(
    record<A.AsrModelRow>({
      id: str,
      engine: str,
      display: str,
      installed: bool,
      active: bool,
      bundled_floor: bool,
      profile_copy: bool,
      multilingual: bool,
      bytes: num,
      license: str,
    }),
  ),
  model_families_status: list(
    record<A.ModelFamilyRow>({
      family: str,
      installed: bool,
      folder: nullable(str),
      missing: strings,
      command: nullable(str),
      places: list(record<A.ModelFamilyPlace>({ place: oneOf("profile", "system", "program"), folder: str, missing: strings })),
    }),
  ),
  set_active_asr_model: anything,
  delete_asr_model: anything,
  download_asr_model: anything,
  cancel_asr_download: anything,
  asr_model_available: bool,
  diarizer_status: diarizer,
  set_diarizer: diarizer,

  list_audio_sources: list(record<A.AudioSourceRow>({ id: num, kind: str, node_name: str, description: str })),
  start_recording: snapshot,
  pause_recording: anything,
  resume_recording: anything,
  stop_recording: anything,
  cancel_recording: anything,
  current_recording: nullable(str),
  recording_snapshot: nullable(snapshot),
  switch_recording_mic: anything,
  set_mic_muted: anything,
  maybe_rotate_chunk: anything,
  start_mic_meter: anything,
  stop_mic_meter: anything,
  speech_levels_list: list(
    record<A.SpeechLevel>({ device: str, effective_dbfs: nullable(num), override_dbfs: nullable(num), source: nullable(str), samples: num }),
  ),
  speech_level_set_override: anything,
  calibrate_speech_level: anything,

  recording_finalize_and_summarize: anything,
  recording_resume_finalize: anything,
  finalize_recovery: record<A.FinalizeRecovery>({ attempts: num, failed: bool, reason: maybeText, updated_at_unix: num }),
  retry_finalize: anything,
  read_finalize_status: nullable(finalizeStatus),
  read_live_transcript: list(
    record<A.LiveTranscriptLine>({
      track: oneOf("mic", "system"),
      text: str,
      start_ms: num,
      end_ms: num,
      kind: oneOf("final", "possible_missed_speech"),
    }),
  ),
  mark_session_complete: anything,
  repair_session: num,
  transcribe: anything,
  dedup: record<A.DedupAnswer>({ dropped: num, kept: num }),
  polish: record<A.PolishAnswer>({ batches: num, segments_polished: num, segments_unchanged: num, failed_batches: num }),

  list_sessions: list(
    record<A.SessionListEntry>({
      session_id: str,
      created_at_unix_seconds: num,
      finalized_at_unix_seconds: nullable(num),
      title: nullable(str),
      tag_ids: strings,
      duration_seconds: nullable(num),
      has_transcript: bool,
      has_dedup: bool,
      has_summary: bool,
      interrupted: bool,
    }),
  ),
  read_session: record<A.SessionRead>({
    session_id: str,
    manifest_json: manifest,
    transcript_md: nullable(str),
    has_transcript: bool,
    has_dedup: bool,
    has_summary: bool,
  }),
  session_meta_get: record<A.SessionMeta>({
    title: nullable(str),
    tag_ids: strings,
    attendees: optional(list(record<{ display_name: string; role: string }>({ display_name: str, role: str }))),
    sent_integration_ids: optional(strings),
  }),
  session_meta_update: anything,
  session_assign_tags: anything,
  session_notes_load: str,
  session_notes_save: anything,
  session_has_playback_audio: bool,
  session_playback_audio_bytes: bytes,
  delete_session: anything,
  split_session_at: record<A.SplitAnswer>({ new_session_id: str, chunks_moved: num, chunks_kept: num }),
  truncate_session_after: record<A.TruncateAnswer>({ chunks_kept: num, chunks_removed: num, duration_seconds: num }),
  save_text_file: anything,
  create_note_session: str,
  import_audio_meeting: record<A.ImportAnswer>({ session_id: str, duration_secs: num, quality_ok: bool, quality_note: nullable(str) }),
  recordings_stats: record<A.RecordingsStats>({
    session_count: num,
    wav_bytes: num,
    opus_bytes: num,
    deletable_session_count: num,
    deletable_bytes: num,
  }),
  recordings_delete_all: record<A.DeleteAllAnswer>({ deleted_sessions: num, freed_bytes: num }),
  load_session_chapters: nullable(record<A.ChaptersRecord>({ chapters: list(chapter), model: maybeText, generated_at_unix_seconds: optional(num) })),
  extract_session_chapters: record<A.ExtractChaptersAnswer>({ chapters: list(chapter), skipped: bool, reason: nullable(str) }),
  live_chat_load: nullable(
    record<A.ChatThreadRecord>({
      messages: list(
        record<A.ChatThreadRecord["messages"][number]>({ role: str, content: str, ts: optional(num), context: anything }),
      ),
      transcript_cursor_ms: optional(num),
      transcript_seeded: optional(bool),
    }),
  ),
  live_chat_delete: anything,
  live_chat_send_stream: nullable(record<{ chat?: unknown }>({ chat: anything })),

  list_session_speakers: list(speaker),
  set_session_speaker_label: anything,
  session_speaker_sample_audio_bytes: bytes,
  session_speaker_sample_text: str,
  add_session_speaker: anything,
  detach_speaker_voiceprint: anything,
  remove_speaker_cluster: anything,
  enroll_voiceprint_from_speaker: record<A.EnrollAnswer>({ voiceprint_id: str, vector_dim: num, samples_ms: num }),
  diarize_session: record<A.DiarizeAnswer>({ speakers: num, segments_labeled: num }),
  list_voiceprints: list(record<A.VoiceprintRow>({ id: str, display_name: str, email: nullable(str), session_count: num, sample_count: num })),
  rename_voiceprint: anything,
  delete_voiceprint: anything,
  rematch_all_sessions: record<A.RematchAnswer>({ sessions_scanned: num, clusters_matched: num }),

  list_tags: list(tag),
  search_tags: list(tag),
  create_tag: tag,
  update_tag: tag,
  delete_tag: anything,
  list_contacts: list(record<A.Contact>({ id: str, display_name: str, emails: strings })),

  search_sessions: list(
    record<A.SearchHit>({
      session_id: str,
      title: nullable(str),
      created_at_unix_seconds: num,
      match_source: str,
      matches: list(record<A.SearchMatch>({ source: str, snippet: str })),
    }),
  ),
  qa_ask_stream: record<A.QaAnswer>({
    answer: str,
    indexed_sessions: num,
    total_chunks: num,
    citations: list(
      record<A.QaCitation>({
        session_id: str,
        session_title: nullable(str),
        created_at_unix_seconds: nullable(num),
        start_ms: nullable(num),
        score: num,
        excerpt: str,
      }),
    ),
  }),

  list_calendar_subscriptions: list(
    record<A.CalendarSubscription>({ id: str, name: str, url: str, enabled: bool, color_hex: str, tag_id: nullable(str) }),
  ),
  add_calendar_subscription: anything,
  update_calendar_subscription: anything,
  delete_calendar_subscription: anything,
  refresh_calendars: record<A.RefreshResult>({ subscriptions_scanned: num, events_loaded: num, errors: strings }),
  list_upcoming_events: list(
    record<A.UpcomingEvent>({
      id: str,
      uid: str,
      subscription_id: str,
      subscription_name: optional(str),
      subscription_color: optional(str),
      subscription_tag_id: maybeText,
      title: str,
      start_unix_seconds: num,
      end_unix_seconds: num,
      location: maybeText,
      attendees: optional(list(record<A.Attendee>({ display_name: maybeText, email: maybeText }))),
    }),
  ),
  dismiss_calendar_event: anything,
  show_reminder_window: anything,
  reminder_payload: nullable(str),
  reminder_action: anything,

  list_integrations: list(
    record<A.Destination>({
      id: str,
      name: str,
      enabled: bool,
      kind: str,
      webhook_url: nullable(str),
      auth_kind: oneOf("none", "bearer", "header"),
      auth_header_name: nullable(str),
      payloads,
    }),
  ),
  upsert_integration: anything,
  delete_integration: anything,
  integration_push: anything,
  integration_history: list(
    record<A.Delivery>({
      at_unix_seconds: num,
      session_id: str,
      meeting_title: nullable(str),
      integration_id: str,
      integration_name: str,
      kind: str,
      payloads_sent: strings,
      status: str,
    }),
  ),
  workflows_list: list(workflow),
  workflow_upsert: workflow,
  workflow_delete: anything,
  workflow_history_read: list(
    record<A.Run>({
      run_id: str,
      at_unix_seconds: num,
      workflow_name: str,
      session_id: str,
      session_title: nullable(str),
      status: str,
      steps: list(record<A.RunStep>({ label: str, status: str, duration_ms: num })),
    }),
  ),
  workflow_queue_state: list(record<A.QueuedRun>({ run_id: str, workflow_name: str, session_id: str, session_title: nullable(str) })),

  mcp_status: mcp,
  mcp_apply: mcp,
  mcp_regenerate_token: mcp,
  mcp_port_available: bool,

  show_mini_window: anything,
  show_main_window: anything,
};

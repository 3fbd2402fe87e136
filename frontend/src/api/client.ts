// The back-end client: one method per command. Views call these and never name a command themselves.
import { ANSWERS } from "./answerShapes";
import { list, str } from "./shape";
import { Channel, inProgramWindow, invoke, invokeChecked, invokeStream, listen } from "./bridge";
import type { Workflow } from "./answers";
import type * as C from "./commands";
import type { Answer, Args, CommandName } from "./commands";
import type { MachineSettings, ProviderKind, SettingsRecord } from "./answers";

type Rec = Record<string, unknown>;
const strings = list(str);
/** Calls a command with its arguments; the answer has the command's own type. */
const call = <K extends CommandName>(name: K, args: Args<K>): Promise<Answer<K>> => invokeChecked(name, args, ANSWERS[name]);
const nil = <T>(v: T | undefined | null) => (v === undefined ? null : v);
/** Leaves out keys whose value is undefined (the wire form of "not given"). */
const defined = <T extends object>(r: T): T => Object.fromEntries(Object.entries(r).filter(([, v]) => v !== undefined)) as T;

type Bare = { [K in CommandName]: Args<K> extends Record<string, never> ? K : never }[CommandName];
const bare =
  <K extends Bare>(name: K) =>
  () =>
    call(name, {} as Args<K>);

export const api = {
  // Commands without arguments.
  consentStatus: bare("consent_status"),
  acceptConsent: bare("accept_consent"),
  eulaStatus: bare("eula_status"),
  acceptEula: bare("accept_eula"),
  checkForUpdate: bare("check_for_update"),
  openLogsDir: bare("open_logs_dir"),
  openProfileDir: bare("open_profile_dir"),
  bootstrapStatus: bare("bootstrap_status"),
  vaultStatus: bare("vault_status"),
  initVaultMachineMode: bare("init_vault_machine_mode"),
  vaultKind: bare("vault_kind"),
  diarizerStatus: bare("diarizer_status"),
  machineSettings: bare("machine_settings"),
  listCssThemes: bare("list_css_themes"),
  readSettings: bare("read_settings"),
  listProviders: bare("list_providers"),
  lockVault: bare("lock_vault"),
  resetVault: bare("reset_vault"),
  listAsrModels: bare("list_asr_models"),
  modelFamiliesStatus: bare("model_families_status"),
  pauseRecording: bare("pause_recording"),
  resumeRecording: bare("resume_recording"),
  stopRecording: bare("stop_recording"),
  cancelRecording: bare("cancel_recording"),
  currentRecording: bare("current_recording"),
  recordingSnapshot: bare("recording_snapshot"),
  listAudioSources: bare("list_audio_sources"),
  speechLevelsList: bare("speech_levels_list"),
  listVoiceprints: bare("list_voiceprints"),
  rematchAllSessions: bare("rematch_all_sessions"),
  listPrompts: bare("list_prompts"),
  listSessions: bare("list_sessions"),
  recordingsStats: bare("recordings_stats"),
  recordingsDeleteAll: bare("recordings_delete_all"),
  listTags: bare("list_tags"),
  listContacts: bare("list_contacts"),
  listCalendarSubscriptions: bare("list_calendar_subscriptions"),
  refreshCalendars: bare("refresh_calendars"),
  listIntegrations: bare("list_integrations"),
  workflowsList: bare("workflows_list"),
  workflowQueueState: bare("workflow_queue_state"),
  mcpStatus: bare("mcp_status"),
  mcpApply: bare("mcp_apply"),
  mcpRegenerateToken: bare("mcp_regenerate_token"),
  buildInfo: bare("build_info"),
  showMiniWindow: bare("show_mini_window"),
  showMainWindow: bare("show_main_window"),
  reminderPayload: bare("reminder_payload"),
  asrModelAvailable: bare("asr_model_available"),

  // Commands with arguments.
  bootstrapSet: (profileDir: string) => call("bootstrap_set", { profileDir }),
  openExternal: (url: string) => call("open_external", { url }),
  maybeRotateChunk: (intervalSecs: number) => call("maybe_rotate_chunk", { intervalSecs }),
  initVault: (passphrase: string) => call("init_vault", { passphrase }),
  unlockVault: (passphrase: string) => call("unlock_vault", { passphrase }),
  changeVaultPassphrase: (oldPassphrase: string, newPassphrase: string) =>
    call("change_vault_passphrase", { oldPassphrase, newPassphrase }),
  switchVaultMode: (newPassphrase: string | null) => call("switch_vault_mode", { newPassphrase }),
  readSession: (sessionId: string) => call("read_session", { sessionId }),
  startRecording: (req: C.StartRequest) => call("start_recording", { req }),
  switchRecordingMic: (sourceId: number) => call("switch_recording_mic", { sourceId }),
  setMicMuted: (muted: boolean) => call("set_mic_muted", { muted }),
  setDiarizer: (choice: "kmeans" | "voxseg") => call("set_diarizer", { choice }),
  updateMachineSettings: (settings: MachineSettings) => call("update_machine_settings", { settings }),
  readCssTheme: (name: string) => call("read_css_theme", { name }),
  showReminderWindow: (title: string) => call("show_reminder_window", { title }),
  reminderAction: (open: boolean) => call("reminder_action", { open }),
  transcribe: (req: { session_id: string }) => call("transcribe", { req }),
  dedup: (req: { session_id: string }) => call("dedup", { req }),
  polish: (req: { session_id: string }) => call("polish", { req }),
  writeSettings: (settings: SettingsRecord) => call("write_settings", { settings }),
  mcpPortAvailable: (port: number) => call("mcp_port_available", { port }),
  setActiveAsrModel: (id: string) => call("set_active_asr_model", { id }),
  deleteAsrModel: (id: string) => call("delete_asr_model", { id }),
  downloadAsrModel: (requestId: string, id: string) => call("download_asr_model", { requestId, id }),
  cancelAsrDownload: (requestId: string) => call("cancel_asr_download", { requestId }),
  startMicMeter: (requestId: string, sourceId: number) => call("start_mic_meter", { requestId, sourceId }),
  stopMicMeter: (requestId: string) => call("stop_mic_meter", { requestId }),
  speechLevelSetOverride: (device: string, dbfs: number | null) => call("speech_level_set_override", { device, dbfs }),
  calibrateSpeechLevel: (sourceId: number, device: string) => call("calibrate_speech_level", { sourceId, device }),
  listProviderModels: (provider: ProviderKind, apiKey: string | null, baseUrl: string | null) =>
    call("list_provider_models", { provider, apiKey, baseUrl }),
  setProvider: (provider: ProviderKind, config: { api_key: string | null; model: string | null; base_url: string | null }) =>
    call("set_provider", { provider, config }),
  moveProfile: (newPath: string) => call("move_profile", { newPath }),
  probeProfileDir: (path: string) => call("probe_profile_dir", { path }),
  switchProfile: (path: string) => call("switch_profile", { path }),
  sessionHasPlaybackAudio: (sessionId: string) => call("session_has_playback_audio", { sessionId }),
  deleteSession: (sessionId: string) => call("delete_session", { sessionId }),
  splitSessionAt: (sessionId: string, cutMs: number) => call("split_session_at", { sessionId, cutMs }),
  truncateSessionAfter: (sessionId: string, cutMs: number) => call("truncate_session_after", { sessionId, cutMs }),
  qaAskStream: async (req: { query: string }, onToken: (piece: string) => void, onIndexing?: (done: number, total: number) => void) => {
    const channel = new Channel<string>(onToken);
    // Listening before the question is sent, so the first "qa:indexing" of this channel is not missed.
    const stop = onIndexing
      ? await listen<{ channel: number; done: number; total: number }>("qa:indexing", ({ payload }) => {
          if (payload?.channel === channel.id) onIndexing(payload.done, payload.total);
        })
      : null;
    try {
      return await invokeStream("qa_ask_stream", { req }, channel, ANSWERS.qa_ask_stream);
    } finally {
      stop?.();
    }
  },
  liveChatSendStream: (
    req: { session_id: string; user_text: string; transcript_tail: string; tail_end_ms: number },
    onToken: (piece: string) => void,
  ) => invokeStream("live_chat_send_stream", { req }, new Channel<string>(onToken), ANSWERS.live_chat_send_stream),
  liveChatLoad: (sessionId: string) => call("live_chat_load", { sessionId }),
  liveChatDelete: (sessionId: string) => call("live_chat_delete", { sessionId }),
  listSessionSpeakers: (sessionId: string) => call("list_session_speakers", { sessionId }),
  setSessionSpeakerLabel: (sessionId: string, clusterId: number, displayName: string, email?: string | null) =>
    call("set_session_speaker_label", { sessionId, clusterId, displayName, email: nil(email) }),
  sessionSpeakerSampleAudioBytes: (sessionId: string, clusterId: number) =>
    call("session_speaker_sample_audio_bytes", { sessionId, clusterId }),
  sessionSpeakerSampleText: (sessionId: string, clusterId: number) =>
    call("session_speaker_sample_text", { sessionId, clusterId }),
  createNoteSession: (req: { title: string | null; notes_md: string; tag_ids: string[] }) => call("create_note_session", { req }),
  importAudioMeeting: (req: C.ImportAudioRequest) => call("import_audio_meeting", { req }),
  renameVoiceprint: (req: { id: string; display_name: string; email?: string | null }) =>
    call("rename_voiceprint", { req: { ...req, email: nil(req.email) } }),
  deleteVoiceprint: (id: string) => call("delete_voiceprint", { id }),
  detachSpeakerVoiceprint: (sessionId: string, clusterId: number) => call("detach_speaker_voiceprint", { sessionId, clusterId }),
  removeSpeakerCluster: (sessionId: string, clusterId: number) => call("remove_speaker_cluster", { sessionId, clusterId }),
  addSessionSpeaker: (sessionId: string, displayName: string, email: string | null, voiceprintId: string | null) =>
    call("add_session_speaker", { sessionId, displayName, email, voiceprintId }),
  enrollVoiceprintFromSpeaker: (req: { session_id: string; cluster_id: number; display_name: string; email?: string | null }) =>
    call("enroll_voiceprint_from_speaker", { req: { ...req, email: nil(req.email) } }),
  diarizeSession: (sessionId: string, expectedSpeakers?: number | null, track?: "others" | "mic" | "both" | null) =>
    call("diarize_session", { sessionId, expectedSpeakers: nil(expectedSpeakers), track: nil(track) }),
  loadSessionChapters: (sessionId: string) => call("load_session_chapters", { sessionId }),
  addCalendarSubscription: (req: { name: string; url: string }) => call("add_calendar_subscription", { req }),
  updateCalendarSubscription: (req: C.UpdateSubscriptionRequest) => call("update_calendar_subscription", { req }),
  deleteCalendarSubscription: (id: string) => call("delete_calendar_subscription", { id }),
  listUpcomingEvents: (req: { days?: number | null } = {}) => call("list_upcoming_events", { req: { days: nil(req.days) } }),
  dismissCalendarEvent: (subscriptionId: string, uid: string) => call("dismiss_calendar_event", { subscriptionId, uid }),
  extractSessionChapters: (req: { session_id: string }) => call("extract_session_chapters", { req }),
  sessionPlaybackAudioBytes: (sessionId: string) => call("session_playback_audio_bytes", { sessionId }),
  saveTextFile: (path: string, contents: string) => call("save_text_file", { path, contents }),
  upsertIntegration: (req: C.IntegrationSaveRequest) => call("upsert_integration", { req }),
  deleteIntegration: (id: string) => call("delete_integration", { id }),
  integrationPush: (sessionId: string, integrationId: string) => call("integration_push", { sessionId, integrationId }),
  integrationHistory: (limit: number, skip: number) => call("integration_history", { limit, skip }),
  workflowUpsert: (req: Workflow) => call("workflow_upsert", { req }),
  workflowDelete: (id: string) => call("workflow_delete", { id }),
  workflowHistory: (limit: number, skip: number) => call("workflow_history_read", { limit, skip }),
  searchTags: (query: string) => call("search_tags", { query }),
  createTag: (req: C.CreateTagRequest) => call("create_tag", { req }),
  updateTag: (req: C.UpdateTagRequest) => call("update_tag", { req }),
  deleteTag: (id: string, force: boolean) => call("delete_tag", { id, force }),
  sessionMetaGet: (sessionId: string) => call("session_meta_get", { sessionId }),
  sessionMetaUpdate: (req: C.SessionMetaUpdate) => call("session_meta_update", { req }),
  sessionNotesLoad: (sessionId: string) => call("session_notes_load", { sessionId }),
  sessionNotesSave: (sessionId: string, markdown: string) => call("session_notes_save", { sessionId, markdown }),
  sessionAssignTags: (sessionId: string, tagIds: string[]) => call("session_assign_tags", { sessionId, tagIds }),
  summaryLoad: (sessionId: string) => call("summary_load", { sessionId }),
  summarySaveEdit: (sessionId: string, markdown: string) => call("summary_save_edit", { sessionId, markdown }),
  summaryRegenerate: (sessionId: string, promptId?: string | null) => call("summary_regenerate", { sessionId, promptId: nil(promptId) }),
  savePrompt: (req: C.SavePromptRequest) => call("save_prompt", { req }),
  deletePrompt: (id: string) => call("delete_prompt", { id }),
  resetPrompt: (id: string) => call("reset_prompt", { id }),
  setDefaultSummaryPrompt: (id: string) => call("set_default_summary_prompt", { id }),
  runAnalysis: (req: C.RunAnalysisRequest) => call("run_analysis", { req }),
  analysisLoad: (sessionId: string, promptId: string) => call("analysis_load", { sessionId, promptId }),
  searchSessions: (req: C.SearchRequest) => call("search_sessions", { req: defined(req) }),
  recordingFinalizeAndSummarize: (req: { session_id: string; skip_label_gate?: boolean }) =>
    call("recording_finalize_and_summarize", { req: defined(req) }),
  recordingResumeFinalize: (req: { session_id: string; skip_label_gate?: boolean }) =>
    call("recording_resume_finalize", { req: { ...req, skip_label_gate: true } }),
  finalizeRecovery: (sessionId: string) => call("finalize_recovery", { sessionId }),
  retryFinalize: (sessionId: string) => call("retry_finalize", { sessionId }),
  readFinalizeStatus: (sessionId: string) => call("read_finalize_status", { sessionId }),
  readLiveTranscript: (sessionId: string) => call("read_live_transcript", { sessionId }),
  markSessionComplete: (sessionId: string) => call("mark_session_complete", { sessionId }),
  repairSession: (sessionId: string) => call("repair_session", { sessionId }),
};

export const summaryProviderStatus = () => call("summary_provider_status", {});
export const envProfileDir = () => call("env_profile_dir", {});
export const copyToClipboard = (text: string) => invoke("plugin:clipboard-manager|write_text", { text, label: null }).then(() => undefined);

/** The path picked in the native open dialog, or null when cancelled. */
export async function openFileDialog(options: Rec = {}): Promise<string | string[] | null> {
  const a = await invoke("plugin:dialog|open", { options: Object.freeze({ ...options }) });
  return typeof a === "string" || strings(a, "", []) ? a : null;
}
/** A browser page has no native file dialogs: there an empty answer is not the user's cancel. */
export const noNativeDialog = (answer: unknown) => answer === null && !inProgramWindow();
export async function saveFileDialog(options: Rec = {}): Promise<string | null> {
  const a = await invoke("plugin:dialog|save", { options: Object.freeze({ ...options }) });
  return typeof a === "string" ? a : null;
}

// Starting a recording: sources, session, live engines, the recorder, the meeting's metadata, and the
// active recording stored for the control commands.
#include <fmt/format.h>

#include <chrono>

#include "app_core/file_cache.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/commands/recording/live_engine.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/upsert_from_attendees.hpp"
#include "app_core/machine.hpp"
#include "app_core/paths.hpp"
#include "app_core/perf.hpp"
#include "audio_engine/bt_profile.hpp"
#include "logging/log.hpp"
#include "recording/archive/compress.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::recording {
namespace {

std::atomic<bool> starting{false};

// Clears the in-progress flag on every way out of a start that set it.
struct StartGuard {
    ~StartGuard() { starting.store(false); }
};

Result<audio_engine::SourceInfo> resolve_mic(const state::AppState& app, const std::vector<audio_engine::SourceInfo>& sources,
                                             std::uint32_t id) {
    for (const auto& s : sources)
        if (s.id == id) return s;
    // A stale id: the page may hold the id the default mic key resolved to before the device list changed.
    const auto cached = settings::cached_mic_id();
    const auto not_found = std::unexpected(AppError::recording(fmt::format("mic source {} not found", id)));
    if (!cached || cached->id != id) return not_found;
    const auto machine = app.load_machine_settings();
    if (!machine.default_mic_key || *machine.default_mic_key != cached->key) return not_found;
    for (const auto& s : sources) {
        if (s.key.value != cached->key) continue;
        logging::warn(LOG_TARGET, "recording: requested mic id {} is stale — resolved stored key '{}' to id {} instead", id,
                      cached->key, s.id);
        return s;
    }
    return not_found;
}

Result<audio_engine::SourceInfo> resolve_system(const std::vector<audio_engine::SourceInfo>& sources,
                                                std::optional<std::uint32_t> id) {
    if (id) {
        for (const auto& s : sources)
            if (s.id == *id) return s;
        return std::unexpected(AppError::recording(fmt::format("system source {} not found", *id)));
    }
    const auto name = audio_engine::bt_profile::loopback_source_id();
    for (const auto& s : sources)
        if (s.is_loopback && s.node_name == name) return s;
    return std::unexpected(AppError::recording(fmt::format("{} not found", name)));
}

std::vector<std::string> vocabulary_of(const fs::path& profile, const StartRequest& request) {
    std::vector<std::string> tag_terms;
    if (!request.tag_ids.empty()) {
        auto tags = file_cache::load_tags(profile);
        if (tags) tag_terms = pipeline::collect_tag_vocabulary(tags->tags, request.tag_ids);
    }
    std::vector<std::string> names;
    for (const auto& a : request.attendees) names.push_back(a.display_name);
    return pipeline::collect_vocabulary(std::nullopt, tag_terms, names);
}

}  // namespace

std::string new_session_id() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return fmt::format("tamsu-{}", secs < 0 ? 0 : secs);
}

bool start_in_progress() { return starting.load(); }

bool is_stale_device_error(std::string_view text) {
    // The first three are the capture platform's marks of a handle gone stale; the last is our sound
    // server's answer for a source that vanished between the listing and the opening.
    for (std::string_view mark : {"-10851", "0x88890004", "AUDCLNT_E_DEVICE_INVALIDATED", "source not found: "})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

Result<> write_record_form(const fs::path& profile, const fs::path& session_dir, const StartRequest& request) {
    // Written into the file under the session's lock: the recorder lists chunks in the same file.
    if (request.notes_md && !request.notes_md->empty()) {
        if (auto w = syncsafe::write_atomic(session_dir / "notes.md", *request.notes_md); !w)
            return std::unexpected(AppError::config("write notes.md: " + w.error().message()));
    }
    // The form's tags reach the manifest here; their counts follow it.
    sessions::TagUseChange change(profile, !request.tag_ids.empty());
    auto written = update_manifest(session_dir, [&](records::SessionManifest& m) {
        m.title = request.title;
        m.tag_ids = request.tag_ids;
        if (request.meeting_id) m.meeting_id = *request.meeting_id;
        if (request.notes_md && !request.notes_md->empty()) m.notes_md_relative = jsonrec::Path("notes.md");
        if (request.calendar_link) m.calendar = request.calendar_link;
        if (!request.attendees.empty()) m.attendees = request.attendees;
        if (request.single_local_speaker) m.single_local_speaker = *request.single_local_speaker;
    });
    if (auto counted = change.finish(); !counted)
        logging::warn(LOG_TARGET, "tag counts for new session {}: {}", session_dir.filename().string(), counted.error().message());
    return written;
}

Result<Started> start_recording(const StartEnv& env, StartRequest request) {
    if (starting.exchange(true)) return std::unexpected(AppError::already_recording());
    StartGuard guard;
    if (env.handle.holds()) return std::unexpected(AppError::already_recording());

    if (!env.audio)
        return std::unexpected(AppError::recording("list sources: " + audio_engine::AudioEngineError::not_implemented("no sound server").display()));
    auto sources = env.audio->list_sources();
    if (!sources) return std::unexpected(AppError::recording("list sources: " + sources.error().display()));
    auto mic = resolve_mic(env.app, *sources, request.mic_source_id);
    if (!mic) return std::unexpected(mic.error());
    auto system = resolve_system(*sources, request.system_source_id);
    if (!system) return std::unexpected(system.error());

    const fs::path& profile = env.app.profile_dir();
    const fs::path dir = paths::session_dir(profile, request.session_id ? *request.session_id : new_session_id());
    // The session is its folder: an id such as "../../c5" records into sessions/c5, so "c5" is the id
    // stored and reported, and the one every later command finds the session by.
    const std::string session_id = dir.filename().string();
    const auto machine = env.app.load_machine_settings();
    const auto vocabulary = vocabulary_of(profile, request);
    auto choice = build_live_engine(machine, profile / "models", vocabulary);
    const std::string label = choice ? std::string(choice->primary->model()) : std::string("off");
    const std::uint64_t started_at = machine::unix_now();
    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(dir, ec));

    ::recording::recorder::RecorderConfig c;
    c.session_dir = dir;
    c.session_id = session_id;
    c.created_at_unix_seconds = static_cast<std::int64_t>(started_at);
    c.mic_key = mic->key.value;
    c.mic_node_name = mic->node_name;
    c.mic_description = mic->description;
    c.mic_source_id = mic->id;
    c.system_node_name = system->node_name;
    c.system_description = system->description;
    c.system_source_id = system->id;
    c.sample_rate = 16000;
    c.vocabulary = vocabulary;
    c.live_mode = choice ? choice->live_mode() : ::recording::live_pipeline::LiveMode::off();
    c.topology_hub = env.topology_hub;
    c.speech_levels = speech_level_provider(profile);
    c.metrics_enabled = machine.debug_level != records::DebugLevel::off;
    c.aec_override = machine.aec_mode_override;
    c.backend = env.audio;
    c.archive_ahead_kbps = ::recording::compress::kMeetingOpusKbps;
    // Without live lines to promote, finalize transcribes every chunk: that is done as they close.
    if (!choice) c.transcribe_ahead = pipeline::transcribe_ahead(env.app);
    c.denoise_ahead = machine.denoise_enabled;
    if (env.tune_recorder) env.tune_recorder(c);
    auto recorder = Recorder::start(std::move(c));
    if (!recorder) {
        if (!existed) (void)syncsafe::remove_dir_all(dir);
        return std::unexpected(AppError::recording(recorder.error().message()));
    }
    logging::info(LOG_TARGET, "recording: started session {} (live={}) @ {}", session_id, label, started_at);
    perf::set_recording(true);
    perf::reset_live_decode_counters();

    if (auto notes = write_record_form(profile, dir, request); !notes) {
        // The flag said a recording runs; none does now.
        perf::set_recording(false);
        return std::unexpected(notes.error());
    }
    for (const auto& a : request.attendees) (void)sessions::upsert_from_attendees(profile, a.display_name, std::nullopt);

    Started out;
    out.live = (*recorder)->take_live_updates();
    ActiveRecording active{std::move(*recorder), label, started_at};
    out.status = status_of(active);
    std::optional<ActiveRecording> replaced;  // released after the lock
    {
        auto lock = env.handle.lock();
        replaced = std::move(env.handle.slot(lock));
        env.handle.slot(lock) = std::move(active);
    }
    return out;
}

}  // namespace app_core::commands::recording

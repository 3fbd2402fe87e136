/*
 * Takes a session's raw transcript through masking, the hallucination filter, the energy gate and
 * duplicate removal, then writes the result as markdown and as JSON. The order matters, since each
 * step works on what the one before left. transcript.json is only read, so a later run starts
 * again from the same input. The gate's measurements also go to the log, the flight recorder and
 * the stored speech levels.
 */
#include "app_core/commands/pipeline/dedup.hpp"

#include <fmt/format.h>

#include <chrono>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "recording/supervision/flight_recorder.hpp"
#include "recording/recorder/session_folder.hpp"
#include "recording/mic/speech_levels.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"
#include "records/transcript.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/dedup.hpp"
#include "transcript/energy_gate.hpp"
#include "transcript/hallucination.hpp"
#include "transcript/markdown.hpp"
#include "transcript/text.hpp"

namespace app_core::commands::pipeline {
namespace {

constexpr std::string_view kTarget = "app_core::commands::pipeline";
using error::AppError;

// Drops the reason for a failed load; callers treat an unreadable manifest as one that says
// nothing.
std::optional<records::SessionManifest> read_manifest(const fs::path& dir) {
    auto m = records::load_manifest(dir);
    if (!m) return std::nullopt;
    return std::move(*m);
}

// Writes an optional level for the log line: Some(-42.5) for a value, None for a missing one.
std::string opt_text(const std::optional<float>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

// A clock before 1970 gives 0 rather than a negative time.
std::int64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

}  // namespace

// An empty map is a valid answer: run_dedup then counts every chunk from 0.
std::unordered_map<std::uint32_t, std::uint32_t> chunk_offsets_by_index(const fs::path& session_dir) {
    auto m = read_manifest(session_dir);
    return m ? records::chunk_offset_map(*m) : std::unordered_map<std::uint32_t, std::uint32_t>{};
}

// Empty when the manifest cannot be read, so the markdown is still rendered, just without names
// from it.
std::unordered_map<std::uint32_t, std::string> speaker_names_by_cluster(const fs::path& session_dir) {
    auto m = read_manifest(session_dir);
    return m ? records::speaker_name_map(*m) : std::unordered_map<std::uint32_t, std::string>{};
}

std::expected<DedupCounts, AppError> run_dedup(const state::AppState& app, const std::string& session_id) {
    const fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    std::error_code ec;
    // A missing folder is reported as an unknown session; a folder without a readable
    // transcript.json gives an I/O error instead.
    if (!fs::is_directory(dir, ec)) return std::unexpected(AppError::session_not_found(session_id));
    auto bytes = syncsafe::read_own_file(dir / "transcript.json");
    if (!bytes) return std::unexpected(AppError::io(bytes.error().message()));
    auto parsed = records::SessionTranscript::deserialize(*bytes);
    if (!parsed) return std::unexpected(AppError::config(parsed.error()));
    records::SessionTranscript transcript = std::move(*parsed);

    // Masking comes first, so both written files carry the masked text and the later steps compare
    // it in that form.
    for (auto& c : transcript.chunks)
        for (auto& t : c.tracks)
            for (auto& s : t.segments) s.text = transcript::profanity::mask_text(s.text);

    const auto settings = app.load_machine_settings();
    const auto probe = recording::recorder::read_probe(dir);
    // Runs before the gate, so the gate's report covers what this filter left.
    if (auto dropped = transcript::filter_hallucinations(transcript); dropped > 0)
        logging::info(kTarget, "hallucination filter for {}: dropped {} segment(s)", session_id, dropped);

    // The gate is told to apply its verdict only for a single local speaker. Otherwise it is still
    // called, and its levels are logged and recorded all the same.
    const bool apply = probe.single_local_speaker;
    const auto report = transcript::energy_gate::gate_session(transcript, dir, apply);
    const auto& lv = report.levels;
    logging::info(kTarget, "energy gate for {}: speech={} residue={} threshold={} ({} speech / {} residue windows), apply={}, dropped {}",
                  session_id, opt_text(lv.speech_dbfs), opt_text(lv.residue_dbfs), opt_text(lv.threshold_dbfs),
                  lv.speech_windows, lv.residue_windows, apply, report.dropped);

    {
        // Opened at every debug level, with the level passed in as a switch, so the calls below
        // need no condition.
        const auto flight = recording::flight_recorder::FlightRecorder::open(settings.debug_level != records::DebugLevel::off, dir);
        flight->record_energy_gate(2, lv.speech_dbfs, lv.residue_dbfs, lv.threshold_dbfs, lv.speech_windows, lv.residue_windows, apply,
                                   report.dropped);
        const auto offsets = chunk_offsets_by_index(dir);
        for (const auto& g : report.segments) {
            const auto at = offsets.find(g.chunk_index);
            // Segment times count from the start of their chunk. With a chunk offset of 60000, a
            // segment from 1500 to 2200 is recorded as 61500 to 62200. A chunk missing from the
            // map counts from 0.
            const std::int64_t offset = at == offsets.end() ? 0 : at->second;
            // A segment that was not measured gets no peak, so that its number is not taken for a
            // real level.
            flight->record_segment_gate(offset + g.start_ms, offset + g.end_ms,
                                        g.measured ? std::optional<float>(g.peak_dbfs) : std::nullopt, g.kept);
        }
        flight->close();
    }

    // Tests whether the voice processing setting is known, not whether it is on; the value itself
    // is stored in the sample. Speech level and threshold must both exist, while the residue level
    // may be missing.
    if (probe.mic_source_description && probe.mic_voice_processed && lv.speech_dbfs && lv.threshold_dbfs) {
        recording::speech_levels::LevelSample sample;
        sample.at_unix = unix_now();
        sample.source = recording::speech_levels::LevelSource::Meeting;
        sample.session_id = session_id;
        sample.speech_dbfs = *lv.speech_dbfs;
        sample.residue_dbfs = lv.residue_dbfs;
        sample.voice_processed = *probe.mic_voice_processed;
        const std::string device = *probe.mic_source_description;
        auto saved = recording::speech_levels::update(app.profile_dir(), [&](recording::speech_levels::SpeechLevels& levels) {
            recording::speech_levels::append_sample(levels, device, sample);
        });
        // Only a warning, because the transcript does not depend on these levels.
        if (!saved) logging::warn(kTarget, "speech_levels save failed: {}", saved.error().message());
    }

    auto outcome = transcript::dedup::dedup_session(transcript, dir, transcript::dedup::DedupConfig{});
    if (!outcome) return std::unexpected(AppError::transcript(outcome.error().message()));
    // Serialized before the first write, so a failure here leaves both output files untouched.
    auto text = outcome->transcript.to_json_pretty();
    if (!text) return std::unexpected(AppError::config(text.error()));
    // transcript.dedup.json marks the step done, so it goes last: a run stopped between the two
    // writes leaves no mark, and the next run makes both again.
    const auto md = transcript::render_markdown(outcome->transcript, chunk_offsets_by_index(dir), speaker_names_by_cluster(dir));
    if (auto w = pipeline::services(app).write_transcript_md(dir, md); !w) return std::unexpected(w.error());
    // Whole or not at all, so a crash mid-write never leaves a torn file that the next run skips on.
    if (auto w = syncsafe::write_atomic(dir / "transcript.dedup.json", *text); !w)
        return std::unexpected(AppError::io(w.error().message()));
    // Counts duplicate removal alone; what the filter and the gate dropped appears only in the
    // log.
    return DedupCounts{outcome->dropped, outcome->kept};
}

}  // namespace app_core::commands::pipeline

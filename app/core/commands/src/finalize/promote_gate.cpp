/*
 * Decides whether the transcript captured live can stand as the session's transcript, and writes
 * transcript.json if it can. Final lines from live_transcript.jsonl are laid against the chunk
 * timeline; too much uncovered time, or too many microphone lines repeating system text, ends the
 * attempt with nullopt. Offsets and total length both come from chunk_duration_ms, so they follow
 * the same timeline. The file is written as the last step, so a refusal leaves an earlier
 * transcript.json in place.
 */
#include "app_core/commands/finalize/promote_gate.hpp"

#include <algorithm>
#include <chrono>

#include "logging/log.hpp"
#include "numeric/saturating.hpp"
#include "recording/live/live_transcript.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/promote.hpp"

namespace app_core::commands::finalize {
namespace {

namespace echo = transcript::echo_direction;

constexpr std::string_view kTarget = "app_core::commands::finalize";
constexpr std::uint32_t kBridgeMs = 10000;
// Compared with >=, so a fraction of exactly this value is already refused.
constexpr float kBleedRefused = 0.15f;
constexpr std::uint32_t kEvidenceWindows = 12;

std::uint64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number in the
    // cast.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint32_t seconds_to_ms(std::uint64_t seconds) {
    // The test comes before the multiplication so that nothing wraps: 4294967 seconds become
    // 4294967000 ms, while 4294968 would no longer fit and give UINT32_MAX.
    return seconds > UINT32_MAX / 1000 ? UINT32_MAX : static_cast<std::uint32_t>(seconds * 1000);
}

}  // namespace

// A stored duration wins, even when it is 0. Without one the wall-clock times serve: started at
// 100 and ended at 160 gives 60000 ms. A chunk with no end, or an end not after its start, counts
// as 0 and does not move the chunks behind it.
std::uint32_t chunk_duration_ms(const records::ChunkManifest& chunk) {
    if (chunk.duration_seconds) return seconds_to_ms(*chunk.duration_seconds);
    if (chunk.ended_at_unix_seconds && *chunk.ended_at_unix_seconds > chunk.started_at_unix_seconds)
        return seconds_to_ms(static_cast<std::uint64_t>(*chunk.ended_at_unix_seconds - chunk.started_at_unix_seconds));
    return 0;
}

// Lays the chunks end to end in manifest order. Chunks of 60 s, 30 s and 10 s start at 0, 60000
// and 90000 ms; pauses between recordings do not show up in these offsets.
std::vector<echo::ChunkOffset> chunk_offsets(const records::SessionManifest& manifest) {
    std::vector<echo::ChunkOffset> out;
    std::uint32_t start = 0;
    for (const auto& c : manifest.chunks) {
        echo::ChunkOffset o;
        o.mic_host_ns = c.mic_host_ns;
        o.system_host_ns = c.system_host_ns;
        o.mic_samples = c.mic_samples;
        o.system_samples = c.system_samples;
        // The flag and the path must describe the same file, so both depend on whether the
        // echo-cancelled recording is present.
        o.mic_is_aec = c.mic_aec_wav_relative.has_value();
        o.mic_path = o.mic_is_aec ? std::string(*c.mic_aec_wav_relative) : std::string(c.mic_wav_relative);
        o.system_path = c.system_wav_relative;
        o.chunk_index = c.index;
        o.start_offset_ms = start;
        // Added after the offset has been stored, so a chunk's own length shifts only its
        // successors. The sum saturates instead of wrapping back to small offsets.
        start = numeric::add_sat<std::uint32_t>(start, chunk_duration_ms(c));
        out.push_back(std::move(o));
    }
    return out;
}

// Returns nullopt both for a refused transcript and for a failed read or write, so the caller
// cannot tell them apart; the log does so for most of these cases.
std::optional<PromoteOutcome> promote_live_transcript(const std::filesystem::path& session_dir,
                                                      const records::SessionManifest& manifest,
                                                      const std::string& session_id) {
    auto read = recording::live_transcript::read_lines(session_dir / "live_transcript.jsonl");
    if (!read) return std::nullopt;
    std::vector<transcript::LiveLine> lines;
    for (auto& l : *read)
        if (l.final) lines.push_back({std::move(l.text), l.start_ms, l.end_ms, l.track == audio_engine::CaptureTrack::System});
    if (lines.empty() || manifest.chunks.empty()) return std::nullopt;

    auto chunks = chunk_offsets(manifest);
    std::uint32_t total_ms = 0;
    for (const auto& c : manifest.chunks) total_ms = numeric::add_sat<std::uint32_t>(total_ms, chunk_duration_ms(c));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const auto& l : lines) {
        // Lines can end after the summed chunk lengths, for instance when a chunk has no known
        // duration. Stretching the total keeps them inside the range searched for gaps.
        total_ms = std::max(total_ms, l.end_ms);
        spans.emplace_back(l.start_ms, l.end_ms);
    }
    auto gaps = echo::coverage_gaps(std::move(spans), total_ms, kBridgeMs);
    if (!gaps.empty()) {
        std::uint64_t gap_ms = 0;
        for (const auto& g : gaps) gap_ms += g.end_ms - g.start_ms;
        // Half the time uncovered is already too much: of 600000 ms, gaps of 300000 ms refuse the
        // transcript and 299999 ms let it pass. The 64-bit sum leaves room for the doubling.
        if (2 * gap_ms >= total_ms) {
            logging::info(kTarget,
                          "finalize: live transcript too incomplete for {} ({} final segs, {} gap(s) totalling {}ms of {}ms) "
                          "\u2014 local whisper full pass",
                          session_id, lines.size(), gaps.size(), gap_ms, total_ms);
            return std::nullopt;
        }
    }
    const std::uint64_t now = unix_now();
    const float bleed = transcript::promote::live_bleed_fraction(lines).first;
    // The evidence decodes every chunk: only worth it when the line that shows it is written.
    if (logging::enabled(logging::Level::Info)) {
        // Evidence and overlap go into the log and have no part in the decision below, so the
        // result does not depend on the log level.
        const float evidence = echo::echo_evidence(session_dir, chunks, kEvidenceWindows).fraction;
        const float overlap = transcript::promote::mic_system_overlap_score(lines);
        logging::info(kTarget, "finalize: promote quality for {}: bleed_rate={:.2f} bleed_coverage={:.2f} pooled_dup_rate={:.2f}",
                      session_id, bleed, evidence, overlap);
    }
    if (bleed >= kBleedRefused) {
        logging::info(kTarget,
                      "finalize: live transcript bled for {} ({:.0f}% of mic finals duplicate nearby system text) \u2014 local "
                      "whisper full pass",
                      session_id, bleed * 100.0f);
        return std::nullopt;
    }
    records::SessionTranscript built;
    {
        // The judge passed below refers to the cache, which must live until the promotion returns.
        // The block ends it before the chunks are moved into the outcome.
        echo::DirectionCache cache(session_dir, chunks);
        built = transcript::promote::promote_live_transcript(
            lines, chunks, session_id, "live", now,
            [&cache](const transcript::LiveLine& m, const transcript::LiveLine& s) { return cache.judge_pair(m, s); });
    }
    auto json = built.to_json_pretty();
    if (!json) {
        logging::warn(kTarget, "finalize: promote serialize failed for {}: {}", session_id, json.error());
        return std::nullopt;
    }
    // Written whole or not at all, so a failed write never leaves a partial transcript behind.
    if (auto w = syncsafe::write_atomic(session_dir / "transcript.json", *json); !w) {
        logging::warn(kTarget, "finalize: promote write failed for {}: {}", session_id, w.error().message());
        return std::nullopt;
    }
    logging::info(kTarget,
                  "finalize: promoted live transcript for {} ({} final segs, {} gap(s) to patch) \u2014 skipped whisper full pass",
                  session_id, lines.size(), gaps.size());
    // Gaps too small to refuse the transcript are handed back with the offsets, so that the caller
    // can still fill them.
    return PromoteOutcome{std::move(gaps), std::move(chunks)};
}

}  // namespace app_core::commands::finalize

/*
 * Removes words that a chunk's mic and system tracks both carry, and words repeated where two
 * segments of one track meet. For a chunk with segments on both sides, both WAVs are read, seam
 * repeats are cut, times are pulled in to the audible part, and each side is then filtered against
 * the other. Seams come before tightening because tightening shortens segments and could open gaps
 * that hide a seam. The counts of dropped, trimmed and kept segments build up in one outcome
 * across the chunks.
 */
#include "transcript/dedup.hpp"

#include <algorithm>
#include <string>

#include "chunk_audio.hpp"
#include "numeric/saturating.hpp"
#include "text/unicode.hpp"
#include "transcript/text.hpp"

namespace transcript::dedup {
namespace {

using numeric::add_sat;
using numeric::sub_sat;

constexpr std::size_t kPreviousWords = 12;
constexpr std::size_t kMinRepeat = 3;
constexpr std::uint32_t kWindowMs = 100;
constexpr float kSilentBelow = -55.0f;
constexpr float kWithinLoudest = 20.0f;
constexpr std::uint32_t kLeadMs = 120;
constexpr std::uint32_t kTailMs = 220;

// Slack widens w at both ends, and touching counts: with 300 ms of slack, w at 1000 to 2000 still
// overlaps an s starting at 2300. Saturation keeps a start near zero from wrapping to a huge time.
bool overlaps(const records::Segment& w, const records::Segment& s, std::uint32_t slack) {
    return s.end_ms >= sub_sat<std::uint32_t>(w.start_ms, slack) && add_sat<std::uint32_t>(w.end_ms, slack) >= s.start_ms;
}

// Keeps each segment unless a similar overlapping segment on the other track exists and this copy
// is quiet; the first similar segment decides.
std::vector<records::Segment> filter_track(const std::vector<records::Segment>& own, const std::vector<records::Segment>& other,
                                           const wav::DecodedWavI16& audio, float max_dbfs, bool drop_backchannels,
                                           const DedupConfig& config, std::uint64_t& dropped) {
    std::vector<records::Segment> kept;
    for (const auto& w : own) {
        if (drop_backchannels && backchannel::is_backchannel_only(w.text)) {
            ++dropped;
            continue;
        }
        bool remove = false;
        for (const auto& s : other) {
            if (!overlaps(w, s, config.slack_ms) || word_similarity(w.text, s.text) < config.min_similarity) continue;
            // Loudness is taken from this segment's own track, so a copy louder than the limit
            // stays even when the other track has the same words.
            remove = chunk_audio::rms_level(chunk_audio::span_ms(audio, w.start_ms, w.end_ms)) <= max_dbfs;
            break;
        }
        if (remove)
            ++dropped;
        else
            kept.push_back(w);
    }
    return kept;
}

// The caller must keep both ranges in bounds. An empty word in b never matches, so a piece that
// normalizes to nothing cannot help make up a repeat.
bool same_words(const std::vector<std::string>& a, std::size_t a_from, const std::vector<std::string>& b,
                std::size_t b_from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (b[b_from + i].empty() || a[a_from + i] != b[b_from + i]) return false;
    return true;
}

}  // namespace

// Compares a segment with the last one put in out, not the last one read, so after a full repeat
// is dropped the next segment still meets the same predecessor. A segment starting at or after
// that predecessor's end plus slack passes untouched.
std::vector<records::Segment> trim_seam_repeats(const std::vector<records::Segment>& segments, std::uint32_t slack_ms,
                                                std::uint64_t& dropped) {
    std::vector<records::Segment> out;
    for (const auto& seg : segments) {
        if (out.empty() || seg.start_ms >= add_sat<std::uint32_t>(out.back().end_ms, slack_ms)) {
            out.push_back(seg);
            continue;
        }
        std::vector<std::string> previous;
        const std::u32string prev_chars = text::decode(out.back().text);
        for (auto piece : text::split_white_space(prev_chars)) {
            std::string w = normalize_word(text::encode(piece));
            if (!w.empty()) previous.push_back(std::move(w));
        }
        if (previous.size() > kPreviousWords) previous.erase(previous.begin(), previous.end() - kPreviousWords);

        const std::u32string cur_chars = text::decode(seg.text);
        const auto pieces = text::split_white_space(cur_chars);
        std::vector<std::string> current;
        // Empty forms stay in this list, unlike in previous, so an index here is also an index
        // into pieces and k can cut the original text.
        for (auto piece : pieces) current.push_back(normalize_word(text::encode(piece)));

        std::size_t k = 0;
        // Longest match first, the end of previous against the start of current. For "we should go
        // to the" then "go to the store now", 5 and 4 words fail, 3 match and k becomes 3.
        for (std::size_t n = std::min(previous.size(), pieces.size()); n >= kMinRepeat && k == 0; --n)
            if (same_words(previous, previous.size() - n, current, 0, n)) k = n;
        if (k == 0 && !pieces.empty()) {
            // The second try passes over the segment's first word, and k counts that word as cut
            // too. The check for empty pieces keeps the size minus one from wrapping.
            for (std::size_t n = std::min(previous.size(), pieces.size() - 1); n >= kMinRepeat && k == 0; --n)
                if (same_words(previous, previous.size() - n, current, 1, n)) k = n + 1;
        }
        if (k == 0) {
            out.push_back(seg);
            continue;
        }
        if (k >= pieces.size()) {
            ++dropped;
            continue;
        }
        records::Segment cut = seg;
        std::u32string text;
        for (std::size_t i = k; i < pieces.size(); ++i) {
            if (i > k) text.push_back(U' ');
            text.append(pieces[i]);
        }
        cut.text = text::encode(text);
        const std::uint64_t length = sub_sat<std::uint32_t>(seg.end_ms, seg.start_ms);
        // The start moves in proportion to the words cut: 3 of 5 words off a 1000 ms segment moves
        // it by 600 ms.
        cut.start_ms = static_cast<std::uint32_t>(seg.start_ms + k * length / pieces.size());
        out.push_back(std::move(cut));
    }
    return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> tighten_to_speech(const wav::DecodedWavI16& wav,
                                                                         std::uint32_t start_ms, std::uint32_t end_ms) {
    const std::uint32_t e = std::min(chunk_audio::duration_ms(wav), end_ms);
    if (start_ms >= e) return std::nullopt;
    std::vector<std::pair<std::uint32_t, float>> windows;
    for (std::uint32_t t = start_ms; t < e; t = add_sat<std::uint32_t>(t, kWindowMs)) {
        const std::uint32_t window_end = std::min(e, add_sat<std::uint32_t>(t, kWindowMs));
        windows.emplace_back(t, chunk_audio::rms_level(chunk_audio::span_ms(wav, t, window_end)));
        if (window_end == e) break;
    }
    float loudest = -120.0f;
    for (const auto& [t, level] : windows) loudest = std::max(loudest, level);
    if (loudest < kSilentBelow) return std::nullopt;
    // Windows within 20 dB of the loudest count as speech, but never below -55: a loudest of -25
    // gives a floor of -45, and -40 gives -55 rather than -60.
    const float floor = std::max(loudest - kWithinLoudest, kSilentBelow);
    std::optional<std::uint32_t> first;
    std::uint32_t last = 0;
    for (const auto& [t, level] : windows) {
        if (level < floor) continue;
        if (!first) first = t;
        last = t;
    }
    // The loudest window passes its own floor, so first is set here. The tail runs from the start
    // of the last window: speech windows starting from 1500 to 2400 give 1380 to 2620, if the
    // range reaches that far.
    return std::pair{std::max(start_ms, sub_sat<std::uint32_t>(*first, kLeadMs)), std::min(e, add_sat<std::uint32_t>(last, kTailMs))};
}

std::vector<records::Segment> tighten_segments(std::vector<records::Segment> segments, const wav::DecodedWavI16& wav,
                                               std::uint64_t& trimmed) {
    const std::uint32_t duration = chunk_audio::duration_ms(wav);
    for (auto& seg : segments) {
        if (seg.start_ms >= duration) continue;
        const auto bounds = tighten_to_speech(wav, seg.start_ms, seg.end_ms);
        // A segment without audible speech keeps its times and is not counted as trimmed.
        if (!bounds || (bounds->first == seg.start_ms && bounds->second == seg.end_ms)) continue;
        seg.start_ms = bounds->first;
        seg.end_ms = bounds->second;
        ++trimmed;
    }
    return segments;
}

std::expected<DedupOutcome, TranscriptError> dedup_session(const records::SessionTranscript& transcript,
                                                           const std::filesystem::path& session_dir,
                                                           const DedupConfig& config) {
    DedupOutcome outcome;
    outcome.config = config;
    auto& out = outcome.transcript;
    out.schema_version = transcript.schema_version;
    out.session_id = transcript.session_id;
    out.provider = transcript.provider;
    out.model = transcript.model;
    out.transcribed_at_unix_seconds = transcript.transcribed_at_unix_seconds;
    out.chunks.reserve(transcript.chunks.size());
    for (const auto& chunk : transcript.chunks) {
        const auto pair = chunk_audio::track_pair(chunk);
        // With one side missing or empty there is nothing to compare, so the chunk is copied as it
        // stands, seam repeats included, and no audio is read.
        if (!pair || chunk.tracks[pair->mic].segments.empty() || chunk.tracks[pair->system].segments.empty()) {
            for (const auto& track : chunk.tracks) outcome.kept += track.segments.size();
            out.chunks.push_back(chunk);
            continue;
        }
        const auto& mic_track = chunk.tracks[pair->mic];
        const auto& sys_track = chunk.tracks[pair->system];
        auto mic = chunk_audio::read_track(session_dir, mic_track);
        if (!mic) return std::unexpected(mic.error());
        auto sys = chunk_audio::read_track(session_dir, sys_track);
        if (!sys) return std::unexpected(sys.error());

        auto mic1 = trim_seam_repeats(mic_track.segments, config.slack_ms, outcome.dropped);
        auto sys1 = trim_seam_repeats(sys_track.segments, config.slack_ms, outcome.dropped);
        const auto mic2 = tighten_segments(std::move(mic1), *mic, outcome.trimmed);
        const auto sys2 = tighten_segments(std::move(sys1), *sys, outcome.trimmed);
        // Both calls compare against the tightened lists as they were before filtering, so neither
        // side's result depends on which call runs first.
        auto mic_kept = filter_track(mic2, sys2, *mic, config.mic_max_dbfs, config.drop_backchannels, config, outcome.dropped);
        auto sys_kept = filter_track(sys2, mic2, *sys, config.system_max_dbfs, config.drop_backchannels, config, outcome.dropped);
        outcome.kept += mic_kept.size() + sys_kept.size();

        records::ChunkTranscript next = chunk;
        next.tracks[pair->mic].segments = std::move(mic_kept);
        next.tracks[pair->system].segments = std::move(sys_kept);
        out.chunks.push_back(std::move(next));
    }
    return outcome;
}

}  // namespace transcript::dedup

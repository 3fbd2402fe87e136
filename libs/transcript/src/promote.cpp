/*
 * Turns live lines from the mic and system tracks into a session transcript, leaving out lines
 * that repeat what the other track has. Lines are first prepared as normalised words and word
 * pairs. Each mic line is then tested against the system lines close to it in time, and for a
 * match the judge callback helps decide which of the two goes. What remains is sorted into chunks
 * with times relative to the chunk start. The scoring functions at the end use the same word
 * matching to measure how much of the mic text also occurs on the system side, without removing
 * lines.
 */
#include "transcript/promote.hpp"

#include <algorithm>
#include <unordered_map>

#include "words.hpp"

namespace transcript::promote {
namespace {

// A system line is near when it starts from 8000 ms before to 2000 ms after the mic line. The late
// window begins at 2001 ms, so on the later side the two windows meet without overlap.
constexpr std::int64_t kNearBeforeMs = 8000;
constexpr std::int64_t kNearAfterMs = 2000;
constexpr std::int64_t kLateFromMs = 2001;
constexpr std::int64_t kLateToMs = 8000;
constexpr float kSimilar = 0.75f;
constexpr float kPairsShared = 0.6f;
constexpr std::int64_t kBleedWindowMs = 20000;

// The first four bytes, or the whole word if shorter, so "meeting" and "meets" compare equal. The
// result is a view and must not outlive the word.
std::string_view prefix_of(const std::string& word) { return std::string_view(word).substr(0, 4); }

// Both ends are included. Signed 64-bit arithmetic keeps the lower end from wrapping: a center of
// 5000 with 8000 before and 2000 after gives 0 to 7000.
bool in_window(std::uint32_t t, std::uint32_t center, std::int64_t before, std::int64_t after) {
    const std::int64_t lo = std::max<std::int64_t>(std::int64_t{center} - before, 0);
    const std::int64_t hi = std::min<std::int64_t>(std::int64_t{center} + after, UINT32_MAX);
    return t >= lo && t <= hi;
}

bool near(const PreparedLine& system, const PreparedLine& mic) {
    return in_window(system.line.start_ms, mic.line.start_ms, kNearBeforeMs, kNearAfterMs);
}

std::size_t shared_count(const WordPairSet& a, const WordPairSet& b) {
    std::size_t shared = 0;
    for (const auto& p : a) shared += b.count(p);
    return shared;
}

// |a ∩ b| / |of|, where `of` is one of the two non-empty sets.
float shared_fraction(const WordPairSet& a, const WordPairSet& b, const WordPairSet& of) {
    return static_cast<float>(shared_count(a, b)) / static_cast<float>(of.size());
}

// Words must match in full here and stand next to each other, unlike the prefix comparisons
// elsewhere.
bool contains_run(const std::vector<std::string>& run, const std::vector<std::string>& in) {
    return std::search(in.begin(), in.end(), run.begin(), run.end()) != in.end();
}

// The first system line that the four tests, in order, pair with the mic line.
std::optional<std::size_t> matching_system_line(const PreparedLine& m, const std::vector<PreparedLine>& system) {
    const std::size_t t = m.words.size();
    // Short lines need stricter tests, as a few common words match by chance: one or two words
    // must appear as an exact run, three or four in order without a miss, five or six with one
    // miss. Each test scans the whole list before the next begins, so an earlier test wins even on
    // a later line.
    if (t >= 1 && t <= 6) {
        for (std::size_t i = 0; i < system.size(); ++i) {
            if (!near(system[i], m)) continue;
            const bool found = t <= 2 ? contains_run(m.words, system[i].words)
                                      : contains_in_order(m.words, system[i].words, t >= 5 ? 1 : 0);
            if (found) return i;
        }
    }
    if (t >= 5)
        for (std::size_t i = 0; i < system.size(); ++i)
            if (near(system[i], m) && prefix_similarity(m.words, system[i].words) >= kSimilar) return i;
    // Measured against the mic line's pairs, so a mic line that is part of a longer system line
    // can still pass. With 5 pairs, 3 must be shared.
    if (t >= 3 && !m.pairs.empty())
        for (std::size_t i = 0; i < system.size(); ++i)
            if (near(system[i], m) && !system[i].pairs.empty() && shared_fraction(m.pairs, system[i].pairs, m.pairs) >= kPairsShared)
                return i;
    return find_pooled_match(m, system);
}

// Looks for a system line that repeats the mic line with a delay. The shares are taken of the
// system line's words or pairs, because here it is the possible copy.
std::optional<std::size_t> late_copy(const PreparedLine& m, const std::vector<PreparedLine>& system) {
    for (std::size_t i = 0; i < system.size(); ++i) {
        const auto& s = system[i];
        const std::int64_t after = std::int64_t{s.line.start_ms} - m.line.start_ms;
        if (after < kLateFromMs || after > kLateToMs) continue;
        const bool pairs =
            !m.pairs.empty() && !s.pairs.empty() && shared_fraction(m.pairs, s.pairs, s.pairs) >= kPairsShared;
        if (pairs || (s.words.size() >= 5 && prefix_similarity(s.words, m.words) >= kSimilar)) return i;
    }
    return std::nullopt;
}

}  // namespace

std::vector<PreparedLine> prepare_lines(const std::vector<LiveLine>& lines) {
    std::vector<PreparedLine> out;
    out.reserve(lines.size());
    for (const auto& l : lines) {
        auto words = split_normalized(normalize_text(l.text));
        auto pairs = word_bigrams(words);
        out.push_back({l, std::move(words), std::move(pairs)});
    }
    return out;
}

// The share of words in a that find a partner in b by prefix, in any order. It is not symmetric,
// since only the length of a divides the result.
float prefix_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty()) return 0.0f;
    std::unordered_map<std::string_view, std::size_t> available;
    for (const auto& w : b) ++available[prefix_of(w)];
    std::size_t paired = 0;
    for (const auto& w : a) {
        auto it = available.find(prefix_of(w));
        if (it != available.end() && it->second > 0) {
            // Each word of b can be used once, so "no no no" against "no" gives 1/3.
            --it->second;
            ++paired;
        }
    }
    return static_cast<float>(paired) / static_cast<float>(a.size());
}

// Walks b once from left to right, comparing prefixes, and gives up as soon as the misses exceed
// the allowance.
bool contains_in_order(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t allowed_misses) {
    std::size_t cursor = 0;
    std::size_t misses = 0;
    for (const auto& w : a) {
        const auto p = prefix_of(w);
        std::size_t k = cursor;
        while (k < b.size() && prefix_of(b[k]) != p) ++k;
        if (k < b.size()) {
            cursor = k + 1;
        } else {
            // A word that is not found uses up the rest of b, so later words of a miss as well.
            // With "x y z" against "x z" and one miss allowed, y misses, then z, and the result is
            // false.
            cursor = b.size();
            if (++misses > allowed_misses) return false;
        }
    }
    return true;
}

// Handles a mic line whose words are spread over several system lines, so it needs at least two of
// them nearby.
std::optional<std::size_t> find_pooled_match(const PreparedLine& mic, const std::vector<PreparedLine>& system) {
    if (mic.words.size() < 4) return std::nullopt;
    std::vector<std::size_t> nearby;
    for (std::size_t i = 0; i < system.size(); ++i)
        if (near(system[i], mic)) nearby.push_back(i);
    if (nearby.size() < 2) return std::nullopt;
    // Order matters for the test below, so the words are joined by start time, whatever the order
    // of the input.
    std::stable_sort(nearby.begin(), nearby.end(),
                     [&](std::size_t x, std::size_t y) { return system[x].line.start_ms < system[y].line.start_ms; });
    std::vector<std::string> pooled;
    for (std::size_t i : nearby) pooled.insert(pooled.end(), system[i].words.begin(), system[i].words.end());
    // The allowance grows with length: 4 or 5 words allow no miss, 6 to 11 allow one, 12 allow
    // two.
    if (!contains_in_order(mic.words, pooled, mic.words.size() / 6)) return std::nullopt;
    std::size_t best = nearby.front();
    auto distance = [&](std::size_t i) { return std::llabs(std::int64_t{system[i].line.start_ms} - mic.line.start_ms); };
    // The nearest line by start time stands for the whole pool; on a tie the earlier one is kept.
    for (std::size_t i : nearby)
        if (distance(i) < distance(best)) best = i;
    return best;
}

std::vector<LiveLine> merge_tracks(const std::vector<LiveLine>& lines, const JudgeFn& judge) {
    const auto prepared = prepare_lines(lines);
    std::vector<PreparedLine> system;
    // Matches are indexes into the system list, while dropped is indexed by input position; this
    // table converts between them.
    std::vector<std::size_t> system_at;  // input position of each system line
    for (std::size_t i = 0; i < prepared.size(); ++i)
        if (prepared[i].line.is_system) {
            system.push_back(prepared[i]);
            system_at.push_back(i);
        }
    std::vector<bool> dropped(lines.size(), false);
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const auto& m = prepared[i];
        if (m.line.is_system) continue;
        if (const auto s = matching_system_line(m, system)) {
            const bool mic_first = judge(m.line, system[*s].line) == PairVerdict::MicFirst;
            // Even if the mic was first, the system line goes only when at least 75% of its words
            // are in the mic line. If 5 of its 10 words are there, the mic line is dropped
            // instead, so the other 5 are not lost.
            if (mic_first && prefix_similarity(system[*s].words, m.words) >= kSimilar)
                dropped[system_at[*s]] = true;
            else
                dropped[i] = true;
            continue;
        }
        if (m.words.size() < 3) continue;
        // A late match alone removes nothing; without a MicFirst verdict both lines stay.
        if (const auto s = late_copy(m, system); s && judge(m.line, system[*s].line) == PairVerdict::MicFirst)
            dropped[system_at[*s]] = true;
    }
    std::vector<LiveLine> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!dropped[i]) out.push_back(lines[i]);
    return out;
}

records::SessionTranscript promote_live_transcript(const std::vector<LiveLine>& lines, const std::vector<ChunkOffset>& chunks,
                                                   const std::string& session_id, const std::string& provider,
                                                   std::uint64_t transcribed_at_unix_seconds, const JudgeFn& judge) {
    records::SessionTranscript t;
    t.schema_version = 1;
    t.session_id = session_id;
    t.provider = provider;
    t.model = provider;
    t.transcribed_at_unix_seconds = static_cast<std::int64_t>(transcribed_at_unix_seconds);
    for (const auto& c : chunks) {
        // The mic track must be at index 0 and the system track at index 1, as the segments below
        // are placed by these positions.
        t.chunks.push_back({c.chunk_index,
                            {{c.mic_is_aec ? records::TrackKind::mic_aec : records::TrackKind::mic, c.mic_path, {}},
                             {records::TrackKind::system, c.system_path, {}}}});
    }
    for (const auto& line : merge_tracks(lines, judge)) {
        std::optional<std::size_t> at;
        // Takes the last chunk in the list that starts at or before the line, so chunks must be in
        // order of start offset. A line before them all is left out.
        for (std::size_t k = 0; k < chunks.size(); ++k)
            if (chunks[k].start_offset_ms <= line.start_ms) at = k;
        if (!at) continue;
        const std::uint32_t offset = chunks[*at].start_offset_ms;
        const std::uint32_t start = line.start_ms - offset;
        // With an offset of 60000, a line from 61500 to 63000 becomes 1500 to 3000. An end before
        // the start is raised to the start.
        const std::uint32_t end = std::max(line.end_ms > offset ? line.end_ms - offset : 0, start);
        t.chunks[*at].tracks[line.is_system ? 1 : 0].segments.push_back({start, end, line.text, {}, {}});
    }
    return t;
}

// Returns the share of mic lines whose words are mostly found in system lines within 20 s either
// way, and the number of mic lines examined. Lines under four words are not counted.
std::pair<float, float> live_bleed_fraction(const std::vector<LiveLine>& lines) {
    const auto prepared = prepare_lines(lines);
    std::size_t examined = 0;
    std::size_t bled = 0;
    for (const auto& m : prepared) {
        if (m.line.is_system || m.words.size() < 4) continue;
        ++examined;
        std::vector<std::string> pool;
        for (const auto& s : prepared)
            if (s.line.is_system && in_window(s.line.start_ms, m.line.start_ms, kBleedWindowMs, kBleedWindowMs))
                pool.insert(pool.end(), s.words.begin(), s.words.end());
        if (!pool.empty() && prefix_similarity(m.words, pool) >= kSimilar) ++bled;
    }
    const float fraction = examined == 0 ? 0.0f : static_cast<float>(bled) / static_cast<float>(examined);
    return {fraction, static_cast<float>(examined)};
}

// Counts a mic line only if it matches two or more nearby system lines taken together, as the
// pooled search demands.
float mic_system_overlap_score(const std::vector<LiveLine>& lines) {
    const auto prepared = prepare_lines(lines);
    std::vector<PreparedLine> system;
    for (const auto& p : prepared)
        if (p.line.is_system) system.push_back(p);
    std::size_t examined = 0;
    std::size_t matched = 0;
    for (const auto& m : prepared) {
        if (m.line.is_system || m.words.size() < 4) continue;
        ++examined;
        if (find_pooled_match(m, system)) ++matched;
    }
    return examined == 0 ? 0.0f : static_cast<float>(matched) / static_cast<float>(examined);
}

// Returns the raw similarity, leaving the threshold to the caller. System lines, lines under four
// words and an empty window give 0.
float best_pooled_echo_match(const LiveLine& line, const std::vector<LiveLine>& pool, std::uint32_t window_ms) {
    if (line.is_system) return 0.0f;
    const auto words = split_normalized(normalize_text(line.text));
    if (words.size() < 4) return 0.0f;
    std::string joined;
    bool any = false;
    for (const auto& p : pool) {
        if (!p.is_system || !in_window(p.start_ms, line.start_ms, window_ms, window_ms)) continue;
        // The space keeps the last word of one line from merging with the first of the next.
        if (any) joined.push_back(' ');
        joined += p.text;
        any = true;
    }
    if (!any) return 0.0f;
    return prefix_similarity(words, split_normalized(normalize_text(joined)));
}

}  // namespace transcript::promote

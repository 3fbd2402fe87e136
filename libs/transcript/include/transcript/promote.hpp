#pragma once
// Turning the live transcript into the session transcript: measures of how much of the mic track
// repeats the system track, the merge that keeps one copy of every phrase heard on both tracks,
// and the builder of the transcript from the surviving lines.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/transcript.hpp"
#include "transcript/echo_direction.hpp"
#include "transcript/live_line.hpp"
#include "transcript/text.hpp"

namespace transcript::promote {

using echo_direction::ChunkOffset;
using echo_direction::PairVerdict;

struct PreparedLine {
    LiveLine line;
    std::vector<std::string> words;  // of normalize_text
    WordPairSet pairs;
};

using JudgeFn = std::function<PairVerdict(const LiveLine& mic, const LiveLine& system)>;

std::vector<PreparedLine> prepare_lines(const std::vector<LiveLine>& lines);
// Share of the words of `a` paired with a word of `b` by their first four characters.
float prefix_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Whether the words of `a` appear in `b` in order (by prefix), missing at most `allowed_misses`.
bool contains_in_order(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t allowed_misses);
// The index in `system` of the near system line (among at least two near ones whose words,
// pooled in time order, contain the mic line's) closest in start time to the mic line.
std::optional<std::size_t> find_pooled_match(const PreparedLine& mic, const std::vector<PreparedLine>& system);
// The lines that survive, in input order: of every phrase heard on both tracks one copy is kept,
// the judge deciding which track heard it first.
std::vector<LiveLine> merge_tracks(const std::vector<LiveLine>& lines, const JudgeFn& judge);
records::SessionTranscript promote_live_transcript(const std::vector<LiveLine>& lines, const std::vector<ChunkOffset>& chunks,
                                                   const std::string& session_id, const std::string& provider,
                                                   std::uint64_t transcribed_at_unix_seconds, const JudgeFn& judge);
// (fraction of examined mic lines that repeat nearby system text, examined mic lines).
std::pair<float, float> live_bleed_fraction(const std::vector<LiveLine>& lines);
float mic_system_overlap_score(const std::vector<LiveLine>& lines);
// How much of a mic line the system lines of the pool within `window_ms` already say, in [0, 1].
float best_pooled_echo_match(const LiveLine& line, const std::vector<LiveLine>& pool, std::uint32_t window_ms);

}  // namespace transcript::promote

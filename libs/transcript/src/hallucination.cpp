/*
 * Cleans a transcript in place by erasing known filler phrases, then cutting long runs of the same
 * phrase within a track to one segment. Erasing goes first, so repeats that such a phrase had kept
 * apart become neighbours and count as one run.
 */
#include "transcript/hallucination.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace transcript {
namespace {

constexpr std::size_t kMinRepeatRun = 4;

// Keeps the first of every run of kMinRepeatRun or more equal, non-empty phrase forms.
std::vector<records::Segment> collapse_repeats(std::vector<records::Segment> segments) {
    std::vector<std::string> forms;
    forms.reserve(segments.size());
    for (const auto& s : segments) forms.push_back(normalize_phrase(s.text));
    std::vector<records::Segment> out;
    out.reserve(segments.size());
    std::size_t i = 0;
    while (i < segments.size()) {
        std::size_t end = i + 1;
        // An empty form makes a run of one, so segments without a usable phrase are not merged.
        if (!forms[i].empty())
            while (end < segments.size() && forms[end] == forms[i]) ++end;
        const std::size_t run = end - i;
        // Five equal phrases in a row leave the first, with its own times; three in a row all
        // stay.
        const std::size_t keep = run >= kMinRepeatRun ? 1 : run;
        for (std::size_t k = 0; k < keep; ++k) out.push_back(std::move(segments[i + k]));
        i = end;
    }
    return out;
}

}  // namespace

std::size_t filter_hallucinations(records::SessionTranscript& transcript) {
    std::size_t removed = 0;
    for (auto& chunk : transcript.chunks) {
        for (auto& track : chunk.tracks) {
            const std::size_t before = track.segments.size();
            std::erase_if(track.segments, [](const records::Segment& s) { return is_hallucination_phrase(s.text); });
            track.segments = collapse_repeats(std::move(track.segments));
            removed += before - track.segments.size();
        }
    }
    return removed;
}

}  // namespace transcript

/*
 * Turns repeated decodes of a sliding audio window into words that are final and words that may
 * still change. `merge_hypothesis` commits the prefix on which two successive hypotheses agree,
 * then uses `advance` to cut the audio those words cover; `flush_hypothesis` commits everything
 * left and empties the window. Word times in a hypothesis are relative to the window, and outcomes
 * carry absolute times. A cut made before further words keeps a little audio already heard, so the
 * last committed words are remembered and their repeats removed from the next commit.
 */
#include "providers_local/streaming/window.hpp"

#include <algorithm>

#include "providers_local/streaming/agreement.hpp"
#include "transcript/text.hpp"

namespace providers_local::streaming::window {
namespace {

constexpr std::size_t kTailWords = 12;
constexpr std::int64_t kSeamBackMs = 150;
constexpr std::int64_t kSeamHorizonMs = 300;

TimedWord shifted(const TimedWord& w, std::int64_t by) { return {w.text, w.start_ms + by, w.end_ms + by}; }

// Drops the newly agreed words that repeat the end of what was committed before the last cut.
void drop_seam_repeats(std::vector<TimedWord>& fresh, const std::vector<std::string>& tail) {
    // The longest match is tried first. With the tail "we will go" and fresh words "will go now",
    // length 3 fails, length 2 matches and "now" remains. Offset 1 allows one stray word before
    // the repeat, which is erased with it, but asks for three matching words. Since `minimum` is
    // at least 1, the unsigned `len` cannot wrap below zero.
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
        const std::size_t minimum = offset == 0 ? 1 : 3;
        if (fresh.size() < offset) continue;
        for (std::size_t len = std::min(fresh.size() - offset, tail.size()); len >= minimum; --len) {
            bool same = true;
            for (std::size_t i = 0; i < len && same; ++i)
                same = tail[tail.size() - len + i] == transcript::normalize_word(fresh[offset + i].text);
            if (same) {
                fresh.erase(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(offset + len));
                return;
            }
        }
    }
}

// Takes the seam tail out of the window; newly committed words starting before its horizon are checked
// against it.
void check_seam(DecodeWindow& window, std::vector<TimedWord>& fresh) {
    auto tail = std::move(window.seam_tail);
    window.seam_tail.reset();
    // `fresh` must not be empty here; both callers make sure of that. It may be empty afterwards,
    // when all its words were repeats.
    if (tail && fresh.front().start_ms < window.seam_horizon_ms) drop_seam_repeats(fresh, *tail);
}

}  // namespace

void advance(DecodeWindow& window, std::int64_t ms) {
    const std::int64_t d = std::clamp<std::int64_t>(ms, 0, window.duration_ms());
    if (d == 0) return;
    // 16 samples make one millisecond. `prev` and `committed` describe the audio before the cut,
    // so they are reset with it; a zero advance returns earlier and keeps them.
    const auto drop = std::min(static_cast<std::size_t>(d) * 16, window.samples.size());
    window.samples.erase(window.samples.begin(), window.samples.begin() + static_cast<std::ptrdiff_t>(drop));
    window.start_ms += d;
    window.prev.clear();
    window.committed = 0;
}

MergeOutcome flush_hypothesis(DecodeWindow& window, const std::vector<TimedWord>& hyp) {
    // Words before `committed` stand for words already final, whatever the new hypothesis made of them.
    const std::size_t from = window.committed;
    if (hyp.size() <= from) return merge_hypothesis(window, hyp);
    MergeOutcome out;
    for (std::size_t i = from; i < hyp.size(); ++i) out.committed.push_back(shifted(hyp[i], window.start_ms));
    check_seam(window, out.committed);
    advance(window, window.duration_ms());
    return out;
}

MergeOutcome merge_hypothesis(DecodeWindow& window, const std::vector<TimedWord>& hyp) {
    const std::size_t a = agreement::agreed_prefix_len(window.prev, hyp);
    const std::size_t c = window.committed;
    // Taken before any `advance`, which moves `start_ms`; the times in `hyp` belong to the old
    // start.
    const std::int64_t base = window.start_ms;
    MergeOutcome out;

    if (a > c)
        for (std::size_t i = c; i < std::min(a, hyp.size()); ++i) out.committed.push_back(shifted(hyp[i], base));
    if (!out.committed.empty()) check_seam(window, out.committed);
    for (std::size_t i = a; i < hyp.size(); ++i) out.interim.push_back(shifted(hyp[i], base));

    std::vector<std::string> next_tail;
    const std::size_t keep = std::min(kTailWords, out.committed.size());
    for (std::size_t i = out.committed.size() - keep; i < out.committed.size(); ++i)
        next_tail.push_back(transcript::normalize_word(out.committed[i].text));

    window.committed = a;
    window.prev = hyp;

    if (a == 0) {
        const std::int64_t duration = window.duration_ms();
        if (window.window_cap_ms < duration) {
            // With no agreement the window must still stay bounded. For a cap of 30000 ms and a
            // duration of 32000, `h` is 17000: words ending by then are committed, and 15000 ms of
            // audio stay.
            const std::int64_t h = duration - window.window_cap_ms / 2;
            MergeOutcome forced;
            for (const auto& w : hyp) (w.end_ms <= h ? forced.committed : forced.interim).push_back(shifted(w, base));
            advance(window, h);
            return forced;
        }
        return out;
    }

    std::int64_t cut = hyp[a - 1].end_ms;
    // The cut must not run into the next, still open word, whose start can lie before the end of
    // the last agreed one.
    if (a < hyp.size()) cut = std::min(cut, hyp[a].start_ms);
    if (a == hyp.size()) {
        advance(window, cut);
    } else if (cut < window.duration_ms()) {
        // A cut at 2000 ms drops 1850 ms, so 150 ms of committed audio stay and may be decoded
        // again. The horizon is measured from the new start and so ends 150 ms after the cut; only
        // a commit whose first word starts before it is compared with the tail.
        advance(window, std::max<std::int64_t>(cut - kSeamBackMs, 0));
        if (!next_tail.empty()) {
            window.seam_tail = std::move(next_tail);
            window.seam_horizon_ms = window.start_ms + kSeamHorizonMs;
        }
    }
    return out;
}

}  // namespace providers_local::streaming::window

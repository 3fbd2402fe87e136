/*
 * Transcribes whole recordings with Parakeet by cutting them into overlapping windows.
 * ParakeetLocal::words loads the model on first use, decodes the windows in order, moves their
 * words to recording time and drops repeats from the overlaps; words_to_batch_segments then groups
 * the words into segments. The mutex guards the model, its file stamps and the poisoned flag, and
 * is held for a whole call, so transcriptions on one object run one after another.
 */
#include "providers_local/parakeet/batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "providers_local/parakeet/asr.hpp"
#include "providers_local/parakeet/dedupe.hpp"
#include "providers_local/streaming/emit.hpp"
#include "syncsafe/file_stamp.hpp"
#include "transcript/text.hpp"

namespace providers_local::parakeet::batch {
namespace {

// Neighbouring windows share 60000 - 55000 = 5000 ms. The margin is half of that, which puts the
// horizon in the middle of the overlap.
constexpr std::int64_t kWindowMs = 60000;
constexpr std::int64_t kStepMs = 55000;
constexpr std::int64_t kMarginMs = 2500;
constexpr std::int64_t kPauseMs = 2000;
constexpr std::int64_t kSpanMs = 12000;
constexpr std::int64_t kShortGapMs = 250;

// One line per regular file of the model's folder, by name: its stamp.
std::string folder_stamps(const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    std::error_code ec;
    // Subfolders are not entered. An error ends the listing with what was gathered, so a folder
    // that cannot be opened gives an empty text.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto stamp = syncsafe::link_stamp_of(it->path());
        if (!stamp || !it->is_regular_file(ec)) continue;
        lines.push_back(fmt::format("file {} {}\n", it->path().filename().string(), syncsafe::stamp_text(*stamp)));
    }
    // Directory order is unspecified; sorting makes equal folders give equal text.
    std::ranges::sort(lines);
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

}  // namespace

// For 130 s of audio the windows are 0 to 60000, 55000 to 115000 and 110000 to 130000 ms, with
// horizons 57500, 112500 and the largest int64.
std::vector<Window> plan_windows(std::uint64_t samples) {
    std::vector<Window> out;
    // Fewer than 16 samples make less than 1 ms, so there is no window; this also keeps out.back()
    // below from meeting an empty list.
    if (samples * 1000 < 16000) return out;
    const auto total = static_cast<std::int64_t>(samples * 1000 / 16000);
    for (std::int64_t ws = 0;; ws += kStepMs) {
        out.push_back({ws, std::min(total, ws + kWindowMs), ws + kWindowMs - kMarginMs});
        if (ws + kWindowMs >= total) break;
    }
    // No later window covers the end again, so the last one keeps its words right to the end.
    out.back().horizon_ms = std::numeric_limits<std::int64_t>::max();
    return out;
}

// Splits at long pauses first, then cuts long runs at a short gap. If a segment starts at 0, a
// word ends at 12300 and the next starts at 12600, the span reaches 12000 and the gap of 300
// reaches 250, so it is cut there. With a gap of 100 it grows on.
std::vector<records::Segment> words_to_batch_segments(const std::vector<streaming::TimedWord>& words) {
    std::vector<records::Segment> out;
    auto emit_segment = [&](std::span<const streaming::TimedWord> seg) {
        if (auto segment = streaming::emit::words_segment(seg)) out.push_back(std::move(*segment));
    };
    for (auto run : streaming::emit::split_words_on_pauses(words, kPauseMs)) {
        std::size_t first = 0;
        for (std::size_t j = 0; j + 1 < run.size(); ++j)
            if (run[j].end_ms - run[first].start_ms >= kSpanMs && run[j + 1].start_ms - run[j].end_ms >= kShortGapMs) {
                emit_segment(run.subspan(first, j + 1 - first));
                first = j + 1;
            }
        // The loop stops before the last word, so the remaining words, at least one in a non-empty
        // run, go out here.
        emit_segment(run.subspan(first));
    }
    return out;
}

ParakeetTune clamp_tune(ParakeetTune t) {
    // hardware_concurrency may answer 0 for unknown; 4 is assumed then.
    const unsigned cpus = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4;
    t.encoder_threads = t.encoder_threads == 0 ? 1 : std::min<std::uint32_t>(t.encoder_threads, cpus);
    t.window_s = std::clamp<std::uint32_t>(t.window_s, 10, 60);
    t.hop_s = std::clamp<std::uint32_t>(t.hop_s, 2, 15);
    // Depends on window_s, so the window is clamped first. A window of 10 and a margin of 20 give
    // min(20, 9, 30) = 9.
    t.margin_s = std::min({std::max<std::uint32_t>(t.margin_s, 5), t.window_s - 1, 30u});
    return t;
}

ParakeetLocal::ParakeetLocal(std::filesystem::path model_dir, std::string model_name, ParakeetTune tune)
    : model_dir_(std::move(model_dir)), model_name_(std::move(model_name)), tune_(clamp_tune(tune)) {}

std::expected<std::vector<records::Segment>, ProviderError> ParakeetLocal::transcribe(
    const std::filesystem::path& wav, const std::optional<std::string>&) const {
    auto samples = read_wav_16k(wav);
    if (!samples) return std::unexpected(ProviderError::message(samples.error()));
    return transcribe_samples(*samples);
}

// The flag is read before each window: a window under way is finished first, and the words found
// so far are dropped in favour of an error.
std::expected<std::vector<records::Segment>, ProviderError> ParakeetLocal::transcribe(
    const std::filesystem::path& wav, const std::optional<std::string>&, const std::atomic<bool>& stop) const {
    auto samples = read_wav_16k(wav);
    if (!samples) return std::unexpected(ProviderError::message(samples.error()));
    auto w = words(*samples, &stop);
    if (!w) return std::unexpected(w.error());
    return words_to_batch_segments(*w);
}

std::string ParakeetLocal::configuration() const {
    std::lock_guard lock(mutex_);
    // Once loaded, the stamps from load time are used, so the text describes the model in memory
    // even if the folder has changed since. The lock makes this wait for a running transcription.
    const std::string files = model_ ? loaded_files_ : folder_stamps(model_dir_);
    return fmt::format("model {}\n{}threads {} spin {}\n", model_dir_.string(), files, tune_.encoder_threads, tune_.spin);
}

std::expected<std::vector<records::Segment>, ProviderError> ParakeetLocal::transcribe_samples(
    std::span<const float> samples) const {
    auto w = words(samples);
    if (!w) return std::unexpected(w.error());
    return words_to_batch_segments(*w);
}

std::expected<std::vector<streaming::TimedWord>, ProviderError> ParakeetLocal::words(std::span<const float> samples,
                                                                                    const std::atomic<bool>* stop) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(ProviderError::message("parakeet mutex poisoned"));
    try {
        if (!model_) {
            // Stamped before the load: a file replaced while it loads makes the stamps disagree with
            // the folder afterwards, never agree with files that were not loaded.
            std::string files = folder_stamps(model_dir_);
            auto loaded = model::ParakeetModel::load(model_dir_, tune_);
            // A failed load leaves model_ empty and does not poison the engine, so the next call
            // tries again.
            if (!loaded) return std::unexpected(ProviderError::message(fmt::format("parakeet load: {}", loaded.error().message())));
            model_.emplace(std::move(*loaded));
            loaded_files_ = std::move(files);
        }
        std::vector<streaming::TimedWord> all;
        realtime::EmittedWordState state;
        for (const auto& win : plan_windows(samples.size())) {
            if (stop && stop->load()) return std::unexpected(ProviderError::message("parakeet decode stopped"));
            // 16 samples make 1 ms at 16 kHz: a window from 55000 ms starts at sample 880000.
            const auto from = static_cast<std::size_t>(win.start_ms) * 16;
            const auto to = std::min(samples.size(), static_cast<std::size_t>(win.end_ms) * 16);
            auto got = asr::transcribe_words(*model_, samples.subspan(from, to - from));
            if (!got) return std::unexpected(ProviderError::message(fmt::format("parakeet decode: {}", got.error().message())));
            for (auto& word : *got) {
                // The decoder counts from the start of the window, so the offset is added before
                // the comparison with earlier words and with horizon_ms.
                word.start_ms += win.start_ms;
                word.end_ms += win.start_ms;
            }
            // state lives across the loop, so the windows have to be processed in order.
            auto kept = realtime::dedupe_emitted_words(state, *got, win.horizon_ms);
            all.insert(all.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        }
        return all;
    } catch (...) {
        // A failure that escaped the networks leaves the model in doubt: the engine stays unusable.
        poisoned_ = true;
        return std::unexpected(ProviderError::message("parakeet mutex poisoned"));
    }
}

}  // namespace providers_local::parakeet::batch

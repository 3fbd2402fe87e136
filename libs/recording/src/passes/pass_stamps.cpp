/*
 * Ties a finished output to the inputs it was made from by storing a small text beside it under
 * the output's name plus `.ahead`. That text lists the pass's inputs with their file identities
 * and ends with the output's own identity. Checking rebuilds the text from the files as they stand
 * now and compares it whole with the stored one, so the stamp is never parsed. An empty string
 * stands for "no identity" throughout and makes both writing and checking answer false.
 */
#include "pass_stamps.hpp"

#include <fmt/format.h>

#include "syncsafe/syncsafe.hpp"

namespace recording::recorder {
namespace {

std::string stamp_relative(std::string_view output_relative) { return std::string(output_relative) + ".ahead"; }

template <typename T>
std::string optional_text(const std::optional<T>& v) {
    // A missing value becomes "-", so a sample count of 0 and no count at all give different
    // texts.
    return v ? fmt::format("{}", *v) : std::string("-");
}

std::string stamp_text(const SessionRoot& root, std::string_view output_relative, std::string_view inputs) {
    const std::string out = root.identity(output_relative);
    if (out.empty()) return {};
    return fmt::format("{}out {}\n", inputs, out);
}

}  // namespace

std::string aec_inputs(const SessionRoot& root, std::uint32_t sample_rate, const records::ChunkManifest& chunk) {
    const std::string mic = root.identity(chunk.mic_wav_relative), system = root.identity(chunk.system_wav_relative);
    if (mic.empty() || system.empty()) return {};
    // The names stand beside the identities, so a chunk record that points at another file no
    // longer matches.
    return fmt::format("aec 1\nrate {}\nchunk {} vp {} ended {}\nhost {} {}\nsamples {} {}\nmic {} {}\nsystem {} {}\n", sample_rate,
                       chunk.index, chunk.mic_voice_processed, optional_text(chunk.ended_at_unix_seconds),
                       optional_text(chunk.mic_host_ns), optional_text(chunk.system_host_ns), optional_text(chunk.mic_samples),
                       optional_text(chunk.system_samples), std::string_view(chunk.mic_wav_relative), mic,
                       std::string_view(chunk.system_wav_relative), system);
}

std::string denoise_inputs(const SessionRoot& root, const records::ChunkManifest& chunk, std::string_view input_relative) {
    const std::string input = root.identity(input_relative);
    if (input.empty()) return {};
    return fmt::format("denoise 1\nchunk {} ended {}\ninput {} {}\n", chunk.index, optional_text(chunk.ended_at_unix_seconds),
                       input_relative, input);
}

bool stamp_output(const SessionRoot& root, std::string_view output_relative, std::string_view inputs) {
    if (inputs.empty()) return false;
    // The identity is read here, so the output must be complete before its stamp is written.
    const std::string text = stamp_text(root, output_relative, inputs);
    if (text.empty()) return false;
    auto path = confined_chunk_path(root.dir(), stamp_relative(output_relative));
    return path && syncsafe::write_atomic(*path, text).has_value();
}

bool stamped_output(const SessionRoot& root, std::string_view output_relative, std::string_view inputs) {
    // An output without a stamp ends here, before its identity is worked out.
    if (inputs.empty() || !root.has_regular_file(stamp_relative(output_relative))) return false;
    auto path = confined_chunk_path(root.dir(), stamp_relative(output_relative));
    if (!path) return false;
    auto text = syncsafe::read(*path);
    return text && *text == stamp_text(root, output_relative, inputs);
}

}  // namespace recording::recorder

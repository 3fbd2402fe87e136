/*
 * Finds and opens the voiceprint model and uses it to turn 16-bit audio into an embedding of unit
 * length. Encoding computes the filterbank features, runs the session on them as a batch of one
 * and reduces the output to a single vector. Failures come back as a VoiceprintError whose kind
 * separates a missing file, a runtime error and unusable input or output.
 */
#include "voiceprints/model.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <system_error>

#include "onnxrt/model_folder.hpp"
#include "voiceprints/fbank.hpp"

namespace voiceprints {
namespace fs = std::filesystem;

namespace {

VoiceprintError decode(std::string text) { return {VoiceprintError::Kind::Decode, std::move(text)}; }
VoiceprintError ort(const onnxrt::Error& e) { return {VoiceprintError::Kind::Ort, e.message}; }

}  // namespace

// The environment variable takes precedence over the folder beside the program.
fs::path model_dir() {
    if (const char* env = std::getenv("TAMSU_VOICEPRINT_DIR")) return fs::path(env);
    return onnxrt::model_folder_beside_program("voiceprints");
}

std::expected<onnxrt::Session, VoiceprintError> load_model() { return load_model_at(model_dir()); }

std::expected<onnxrt::Session, VoiceprintError> load_model_at(const fs::path& dir) {
    const auto path = dir / "model.onnx";
    std::error_code ec;
    // The overload with an error code does not throw, so a path that cannot be examined is
    // reported as missing too.
    if (!fs::is_regular_file(path, ec))
        return std::unexpected(VoiceprintError{VoiceprintError::Kind::ModelMissing,
            fmt::format("{} missing", path.string())});
    onnxrt::SessionOptions options;
    options.optimization = onnxrt::GraphOptimization::Layout;
    auto session = onnxrt::Session::open(path, options);
    if (!session) return std::unexpected(ort(session.error()));
    return std::move(*session);
}

std::expected<std::vector<float>, VoiceprintError> encode_pcm(const onnxrt::Session& session,
                                                              std::span<const std::int16_t> pcm) {
    if (pcm.empty()) return std::unexpected(decode("encode_pcm: empty input"));
    // The samples keep their 16-bit range and are not scaled to between -1 and 1; the energy floor
    // in fbank applies at that scale.
    std::vector<float> samples(pcm.begin(), pcm.end());
    const auto features = fbank(samples);
    // Fewer than 400 samples do not fill a single frame.
    if (features.frames == 0) return std::unexpected(decode("encode_pcm: too little audio to form a frame"));

    const std::string name = session.input_names().empty() ? "feats" : session.input_names().front();
    // The input only views the feature values, so features must stay alive until the run has
    // returned.
    const onnxrt::Input input{name, std::span<const float>(features.values),
                              {1, static_cast<std::int64_t>(features.frames), static_cast<std::int64_t>(FBANK_BINS)}};
    auto outputs = session.run(std::span(&input, 1));
    if (!outputs) return std::unexpected(ort(outputs.error()));
    if (outputs->empty()) return std::unexpected(decode("no output tensor"));
    const auto& out = outputs->front();
    // Checked before the length, because an integer tensor has no float values and would otherwise
    // be reported as an output of length 0.
    if (out.values.empty() && !out.ints.empty())
        return std::unexpected(VoiceprintError{VoiceprintError::Kind::Ort, "output tensor is not of type float"});

    const std::size_t len = out.values.size();
    if (len == EMBEDDING_DIM) return l2_normalize(out.values);
    // Zero needs its own test, since 0 is a multiple of any dimension and would lead to a division
    // by zero rows.
    if (len == 0 || len % EMBEDDING_DIM != 0)
        return std::unexpected(decode(fmt::format("unexpected output len {} (expected multiple of {})", len, EMBEDDING_DIM)));
    // A longer output is read as consecutive embeddings, which are averaged into one: three times
    // EMBEDDING_DIM values make three rows.
    const std::size_t rows = len / EMBEDDING_DIM;
    std::vector<float> mean(EMBEDDING_DIM, 0.0f);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t i = 0; i < EMBEDDING_DIM; ++i) mean[i] += out.values[r * EMBEDDING_DIM + i];
    for (auto& v : mean) v /= static_cast<float>(rows);
    return l2_normalize(std::move(mean));
}

// Scales to length 1, so {3, 4} becomes {0.6, 0.8}. The lower limit on the norm avoids dividing by
// zero, and a zero vector stays zero.
std::vector<float> l2_normalize(std::vector<float> v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    const float norm = std::max(std::sqrt(sum), 1e-12f);
    for (auto& x : v) x /= norm;
    return v;
}

}  // namespace voiceprints

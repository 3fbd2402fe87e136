/*
 * Writes a Whisper model file filled with generated weights instead of trained ones.
 * write_whisper_model emits the header, mel filters, vocabulary and tensors in one forward pass,
 * and block and tensor append to the same Writer while drawing from the same Rng. The order of
 * calls therefore fixes both the layout and the values: equal dimensions and seed repeat the same
 * file, and an added tensor shifts the values of those after it. A failed write is remembered in
 * Writer and reported once at the end.
 */
#include "testing/onnx/whisper_model.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace testing_support::whisper {
namespace {

// Once a write fails, ok stays false and the short circuit in bytes skips later writes, so callers
// need no checks of their own. The file is borrowed, not closed here.
struct Writer {
    std::FILE* f;
    bool ok = true;
    void bytes(const void* p, std::size_t n) { ok = ok && std::fwrite(p, 1, n, f) == n; }
    void i32(std::int32_t v) { bytes(&v, 4); }
};

struct Rng {
    std::uint64_t s;
    float next() {  // uniform in [-1, 1)
        // Unsigned overflow wraps, which the recurrence relies on. The result uses the upper 32
        // bits, as the low bits of such a generator repeat quickly.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<float>(static_cast<std::int32_t>(s >> 32)) / 2147483648.0f;
    }
};

// The element count is the product of the extents, so {3, 80, 512} gives 122880 floats. A scale of
// 0 yields the constant offset but still consumes one draw per element.
void tensor(Writer& w, Rng& rng, const std::string& name, std::vector<std::int32_t> extents, float scale,
            float offset = 0.0f) {
    std::size_t n = 1;
    for (auto e : extents) n *= static_cast<std::size_t>(e);
    w.i32(static_cast<std::int32_t>(extents.size()));
    w.i32(static_cast<std::int32_t>(name.size()));
    w.i32(0);  // float32
    for (auto e : extents) w.i32(e);
    w.bytes(name.data(), name.size());
    std::vector<float> data(n);
    for (auto& v : data) v = offset + scale * rng.next();
    w.bytes(data.data(), n * sizeof(float));
}

void block(Writer& w, Rng& rng, const std::string& p, std::int32_t s, bool cross) {
    auto ln = [&](const std::string& name) {
        tensor(w, rng, p + name + ".weight", {s}, 0.0f, 1.0f);
        tensor(w, rng, p + name + ".bias", {s}, 0.0f);
    };
    auto attn = [&](const std::string& a) {
        // With s = 512 each weight stays within 1/512, so a sum over 512 inputs cannot outgrow the
        // largest input.
        const float k = 1.0f / static_cast<float>(s);
        tensor(w, rng, p + a + ".query.weight", {s, s}, k);
        tensor(w, rng, p + a + ".query.bias", {s}, 0.01f);
        // The key projection has a weight but no bias, unlike query, value and out.
        tensor(w, rng, p + a + ".key.weight", {s, s}, k);
        tensor(w, rng, p + a + ".value.weight", {s, s}, k);
        tensor(w, rng, p + a + ".value.bias", {s}, 0.01f);
        tensor(w, rng, p + a + ".out.weight", {s, s}, k);
        tensor(w, rng, p + a + ".out.bias", {s}, 0.01f);
    };
    ln("mlp_ln");
    ln("attn_ln");
    tensor(w, rng, p + "mlp.0.weight", {s, 4 * s}, 1.0f / static_cast<float>(s));
    tensor(w, rng, p + "mlp.0.bias", {4 * s}, 0.01f);
    // This layer takes 4 * s inputs, so its scale shrinks by the same factor.
    tensor(w, rng, p + "mlp.2.weight", {4 * s, s}, 1.0f / static_cast<float>(4 * s));
    tensor(w, rng, p + "mlp.2.bias", {s}, 0.01f);
    attn("attn");
    if (cross) {
        ln("cross_attn_ln");
        attn("cross_attn");
    }
}

}  // namespace

WhisperDims base_en_dims() {
    WhisperDims d;
    d.n_audio_state = d.n_text_state = 512;
    d.n_audio_head = d.n_text_head = 8;
    d.n_audio_layer = d.n_text_layer = 6;
    return d;
}

std::expected<void, std::string> write_whisper_model(const std::filesystem::path& file, const WhisperDims& d,
                                                     std::uint32_t seed) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!f) return std::unexpected("create " + file.string() + ": " + std::strerror(errno));
    Writer w{f.get()};
    Rng rng{seed};
    w.i32(0x67676d6c);
    for (auto v : {d.n_vocab, d.n_audio_ctx, d.n_audio_state, d.n_audio_head, d.n_audio_layer, d.n_text_ctx,
                   d.n_text_state, d.n_text_head, d.n_text_layer, d.n_mels, 0})
        w.i32(v);
    // Mel filters: each band a small triangle, enough for a spectrogram of the right shape.
    w.i32(d.n_mels);
    w.i32(201);
    std::vector<float> filters(static_cast<std::size_t>(d.n_mels) * 201, 0.0f);
    // Sets one bin per band: with 80 bands, band 40 sets bin 100 and the last band bin 197, inside
    // the row of 201.
    for (std::int32_t m = 0; m < d.n_mels; ++m) filters[static_cast<std::size_t>(m) * 201 + static_cast<std::size_t>(m * 200 / d.n_mels)] = 1.0f;
    w.bytes(filters.data(), filters.size() * sizeof(float));
    // A vocabulary of the single bytes; the loader pads the rest.
    w.i32(256);
    for (int b = 0; b < 256; ++b) {
        const std::uint32_t len = 1;
        w.bytes(&len, 4);
        const char c = static_cast<char>(b);
        w.bytes(&c, 1);
    }
    const std::int32_t s = d.n_audio_state, t = d.n_text_state;
    tensor(w, rng, "encoder.positional_embedding", {s, d.n_audio_ctx}, 0.1f);
    tensor(w, rng, "encoder.conv1.weight", {3, d.n_mels, s}, 0.1f);
    // Convolution biases carry a leading extent of 1, unlike the one-dimensional biases elsewhere.
    tensor(w, rng, "encoder.conv1.bias", {1, s}, 0.01f);
    tensor(w, rng, "encoder.conv2.weight", {3, s, s}, 0.1f / static_cast<float>(s));
    tensor(w, rng, "encoder.conv2.bias", {1, s}, 0.01f);
    for (std::int32_t i = 0; i < d.n_audio_layer; ++i) block(w, rng, "encoder.blocks." + std::to_string(i) + ".", s, false);
    tensor(w, rng, "encoder.ln_post.weight", {s}, 0.0f, 1.0f);
    tensor(w, rng, "encoder.ln_post.bias", {s}, 0.0f);
    tensor(w, rng, "decoder.positional_embedding", {t, d.n_text_ctx}, 0.1f);
    tensor(w, rng, "decoder.token_embedding.weight", {t, d.n_vocab}, 0.1f);
    for (std::int32_t i = 0; i < d.n_text_layer; ++i) block(w, rng, "decoder.blocks." + std::to_string(i) + ".", t, true);
    tensor(w, rng, "decoder.ln.weight", {t}, 0.0f, 1.0f);
    tensor(w, rng, "decoder.ln.bias", {t}, 0.0f);
    // Flushing here brings out errors still hidden in the buffer, since the result of the closing
    // fclose is dropped.
    if (!w.ok || std::fflush(f.get()) != 0) return std::unexpected("write " + file.string() + ": " + std::strerror(errno));
    return {};
}

}  // namespace testing_support::whisper

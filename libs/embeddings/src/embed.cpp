// Embedding a batch: encode, pad to the longest text, one run, the classification token's row, unit length.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "embeddings/embedder.hpp"

namespace embeddings {
namespace {

EmbedError runtime(std::string text) { return {EmbedError::Kind::Runtime, std::move(text)}; }

std::string rows_short(std::size_t rows, std::size_t texts) {
    return fmt::format("embedding output has {} rows for {} texts", rows, texts);
}

// The model's batch, row by row from column 0, zeros past each text's own length.
struct Batch {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::vector<std::int64_t> ids, mask, types;
};

// Encodes every text before sizing the batch, because the row length is that of the longest
// encoding after the cut to MAX_TOKENS. Encodings of 5 and 3 ids make 2 rows of 5 columns: the
// second starts at cell 5, and cells 8 and 9 stay zero in all three arrays. The first text that
// fails to encode ends the call.
std::expected<Batch, EmbedError> encode_batch(const Tokenizer& tokenizer, std::span<const std::string_view> texts) {
    std::vector<Encoding> encodings;
    encodings.reserve(texts.size());
    std::size_t longest = 0;
    for (auto text : texts) {
        auto e = tokenizer.encode(text);
        if (!e) return std::unexpected(EmbedError{EmbedError::Kind::Tokenizer, e.error()});
        longest = std::max(longest, std::min(e->ids.size(), MAX_TOKENS));
        encodings.push_back(std::move(*e));
    }
    Batch b;
    b.rows = static_cast<std::int64_t>(texts.size());
    b.columns = static_cast<std::int64_t>(longest);
    const std::size_t cells = texts.size() * longest;
    b.ids.assign(cells, 0);
    b.mask.assign(cells, 0);
    b.types.assign(cells, 0);
    for (std::size_t r = 0; r < encodings.size(); ++r) {
        const auto& e = encodings[r];
        // The same cut as in the measuring loop, so a row never runs into the next one. The mask
        // and type ids are read to this length too and must be as long as the ids.
        const std::size_t n = std::min(e.ids.size(), MAX_TOKENS);
        std::copy_n(e.ids.begin(), n, b.ids.begin() + static_cast<std::ptrdiff_t>(r * longest));
        std::copy_n(e.attention_mask.begin(), n, b.mask.begin() + static_cast<std::ptrdiff_t>(r * longest));
        std::copy_n(e.type_ids.begin(), n, b.types.begin() + static_cast<std::ptrdiff_t>(r * longest));
    }
    return b;
}

// The rows to normalise: position 0 of a three-axis output, or a two-axis output as it stands.
std::expected<std::vector<Vector>, EmbedError> pool(const onnxrt::Output& out, std::size_t texts) {
    const auto& shape = out.shape;
    if (shape.size() == 3) {
        const auto width = static_cast<std::size_t>(shape[2]);
        if (width != EMBED_DIM) return std::unexpected(EmbedError::decode(fmt::format("unexpected embed dim {} (want {})", width, EMBED_DIM)));
        // An output with no positions has no position 0 to read, so it counts as having no rows
        // and is refused below.
        const auto rows = shape[1] > 0 ? static_cast<std::size_t>(shape[0]) : 0;
        if (rows < texts) return std::unexpected(EmbedError::decode(rows_short(rows, texts)));
        // Values from one text's position 0 to the next text's. For shape [2, 5, 384] the stride
        // is 1920, so the second vector is read from value 1920.
        const auto stride = static_cast<std::size_t>(shape[1]) * width;
        std::vector<float> first(texts * width);
        for (std::size_t r = 0; r < texts; ++r)
            std::copy_n(out.values.begin() + static_cast<std::ptrdiff_t>(r * stride), width,
                        first.begin() + static_cast<std::ptrdiff_t>(r * width));
        return normalize_embedding(first, texts, width);
    }
    if (shape.size() == 2) {
        const auto rows = static_cast<std::size_t>(shape[0]);
        // Surplus rows are accepted, and only the first `texts` of them are used.
        if (rows < texts) return std::unexpected(EmbedError::decode(rows_short(rows, texts)));
        return normalize_embedding(out.values, texts, static_cast<std::size_t>(shape[1]));
    }
    return std::unexpected(EmbedError::decode(fmt::format("unexpected output shape [{}]", fmt::join(shape, ", "))));
}

}  // namespace

// Runs encode_batch, the session and pool in that order, and passes on the first error, so a
// caller gets either a vector for each text or none.
std::expected<std::vector<Vector>, EmbedError> embed_texts(const Embedder& embedder, std::span<const std::string_view> texts) {
    if (texts.empty()) return std::vector<Vector>{};
    auto batch = encode_batch(embedder.tokenizer, texts);
    if (!batch) return std::unexpected(batch.error());
    const std::vector<std::int64_t> shape{batch->rows, batch->columns};
    // These are views into `batch`, which has to stay alive and unchanged until the run has
    // returned.
    const std::span<const std::int64_t> columns[] = {batch->ids, batch->mask, batch->types};
    // By position: ids first, then the mask, then the type ids; further inputs get nothing.
    const auto& names = embedder.session.input_names();
    std::vector<onnxrt::Input> inputs;
    // A model that declares only two inputs is run without type ids. Names come from the model,
    // but what each input receives depends on its place alone.
    for (std::size_t i = 0; i < std::min<std::size_t>(names.size(), 3); ++i) inputs.push_back({names[i], columns[i], shape});
    auto outs = embedder.session.run(inputs);
    if (!outs) return std::unexpected(runtime(outs.error().message));
    if (outs->empty()) return std::unexpected(EmbedError::decode("no output tensor"));
    const auto& out = outs->front();
    // Checked before pool, which reads the values as floats.
    if (out.element != onnxrt::Element::Float) return std::unexpected(runtime("the first output is not a tensor of 32-bit floats"));
    return pool(out, texts.size());
}

// Treats the query as a batch of one, viewed in place, so it is cut, pooled and scaled exactly as
// the passages are and their dot products are comparable.
std::expected<Vector, EmbedError> embed_query(const Embedder& embedder, std::string_view text) {
    auto rows = embed_texts(embedder, std::span<const std::string_view>(&text, 1));
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::unexpected(EmbedError::decode(rows_short(0, 1)));
    return std::move(rows->front());
}

// `values` must hold at least rows * width floats; anything beyond that is ignored. Each row is
// copied, so the input is left as it was.
std::vector<Vector> normalize_embedding(std::span<const float> values, std::size_t rows, std::size_t width) {
    std::vector<Vector> out;
    out.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        Vector v(values.begin() + static_cast<std::ptrdiff_t>(r * width), values.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
        float sum = 0.0f;
        for (float x : v) sum += x * x;
        // The floor keeps a zero row from being divided by zero, which would fill it with NaN. A
        // row of 3 and 4 has norm 5 and becomes 0.6 and 0.8.
        const float norm = std::max(std::sqrt(sum), NORM_FLOOR);
        for (auto& x : v) x /= norm;
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace embeddings

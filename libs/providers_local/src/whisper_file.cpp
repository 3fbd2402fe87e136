// A look at a Whisper model file's layout before it is trusted: the library takes a file that ends
// before its first tensor as an empty model that throws when it decodes, and a tensor cut short as
// a whole one.
#include <ggml.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "providers_local/whisper_engine.hpp"
#include "syncsafe/open_input.hpp"

namespace providers_local::whisper_detail {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr int kHyperParameters = 11;

struct Reader {
    std::FILE* f;
    std::uint64_t left;  // bytes after the position
    bool i32(std::int32_t& out) { return bytes(&out, 4); }
    bool bytes(void* out, std::uint64_t n) {
        if (n > left || std::fread(out, 1, n, f) != n) return false;
        left -= n;
        return true;
    }
    bool skip(std::uint64_t n) {
        if (n > left || std::fseek(f, static_cast<long>(n), SEEK_CUR) != 0) return false;
        left -= n;
        return true;
    }
};

}  // namespace

std::optional<std::string> model_file_shortfall(const std::filesystem::path& model) {
    auto opened = syncsafe::open_regular(model);
    if (!opened) return syncsafe::open_error_text(opened.error());
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(::fdopen(opened->fd(), "rb"), std::fclose);
    if (!f) return "cannot read the file";
    (void)opened->release();
    std::error_code ec;
    const auto size = std::filesystem::file_size(model, ec);
    if (ec) return ec.message();
    Reader in{f.get(), size};

    std::uint32_t magic = 0;
    if (!in.bytes(&magic, 4) || magic != kMagic) return "no model header";
    for (int i = 0; i < kHyperParameters; ++i) {
        std::int32_t v = 0;
        if (!in.i32(v)) return "it ends inside the model header";
    }
    std::int32_t n_mel = 0, n_fft = 0;
    if (!in.i32(n_mel) || !in.i32(n_fft) || n_mel < 0 || n_fft < 0 ||
        !in.skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * 4))
        return "it ends inside the mel filters";
    std::int32_t tokens = 0;
    if (!in.i32(tokens) || tokens < 0) return "it ends inside the vocabulary";
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t length = 0;
        if (!in.i32(length) || length < 0 || !in.skip(std::uint64_t(length))) return "it ends inside the vocabulary";
    }
    // Tensors to the end of the file, each whole: a header, then exactly its data.
    for (std::uint64_t count = 0;; ++count) {
        if (in.left == 0) {
            if (count == 0) return "it ends before its first tensor";
            return std::nullopt;
        }
        std::int32_t dims = 0, name_length = 0, type = 0;
        if (!in.i32(dims) || !in.i32(name_length) || !in.i32(type)) return "it ends inside a tensor header";
        if (dims < 1 || dims > 4 || name_length < 1 || type < 0 || type >= GGML_TYPE_COUNT || ggml_blck_size(ggml_type(type)) <= 0)
            return "a tensor header does not read";
        std::int64_t extents[4] = {1, 1, 1, 1};
        for (std::int32_t d = 0; d < dims; ++d) {
            std::int32_t e = 0;
            if (!in.i32(e)) return "it ends inside a tensor header";
            if (e < 1) return "a tensor header does not read";
            extents[d] = e;
        }
        if (!in.skip(std::uint64_t(name_length))) return "it ends inside a tensor header";
        // At most 2^31 in each of four extents: the product of the rows fits, and a row's size is checked against the file.
        const std::uint64_t row = ggml_row_size(ggml_type(type), extents[0]);
        const std::uint64_t rows = std::uint64_t(extents[1]) * std::uint64_t(extents[2]);
        if (row == 0 || rows > in.left / row || std::uint64_t(extents[3]) > in.left / (row * rows) ||
            !in.skip(row * rows * std::uint64_t(extents[3])))
            return "it ends inside the data of a tensor";
    }
}

}  // namespace providers_local::whisper_detail

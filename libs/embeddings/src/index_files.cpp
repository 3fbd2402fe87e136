// chunks.json and embeddings.bin: writing them atomically and reading them back with their lengths checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <system_error>

#include "embeddings/session_index.hpp"
#include "jsonrec/jsonrec.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace embeddings {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t HEADER_BYTES = 8;
constexpr std::uint64_t VECTOR_BYTES = EMBED_DIM * sizeof(float);

// The file is little-endian IEEE floats: on such a machine vectors are copied as they lie.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559 && std::endian::native == std::endian::little);

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)])) << (8 * i);
    return v;
}

EmbedError io_error() { return EmbedError::io(std::error_code(errno, std::generic_category()).message()); }

// A file read as the loader reads it: the file itself (a link in its place is absent), then one try
// for each read, a failure reported at once. Its size is known from the start, so its bytes go
// straight to where they are kept.
class PlainFile {
public:
    static std::expected<PlainFile, EmbedError> open(const fs::path& path) {
        auto opened = syncsafe::open_own_file(path);
        if (!opened) return std::unexpected(EmbedError::io(opened.error().message()));
        const int fd = opened->fd();
        PlainFile f{std::move(*opened)};
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::unexpected(io_error());
        f.size_ = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
        return f;
    }
    std::uint64_t size() const { return size_; }
    // Fills `dst` unless the file ends first; answers the bytes read.
    std::expected<std::size_t, EmbedError> read(char* dst, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const auto n = ::read(file_.fd(), dst + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(io_error());
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    // The rest of the file, whatever its size by now.
    std::expected<std::string, EmbedError> read_rest() {
        std::string out;
        std::size_t len = 0;
        std::optional<EmbedError> failed;
        for (std::size_t want = size_ + 1; !failed; want = out.size() * 2) {
            out.resize_and_overwrite(want, [&](char* p, std::size_t n) {
                auto got = read(p + len, n - len);
                if (got) len += *got;
                else failed = got.error();
                return len;
            });
            if (len < want) break;
        }
        if (failed) return std::unexpected(*failed);
        return out;
    }

private:
    explicit PlainFile(syncsafe::File file) : file_(std::move(file)) {}
    syncsafe::File file_;
    std::uint64_t size_ = 0;
};

// embeddings.bin: the header first, then, once the length is known to hold exactly `count` vectors,
// the vectors straight into their storage.
std::expected<VectorValues, EmbedError> read_vectors(const fs::path& path) {
    auto file = PlainFile::open(path);
    if (!file) return std::unexpected(file.error());
    char header[HEADER_BYTES];
    auto got = file->read(header, sizeof header);
    if (!got) return std::unexpected(got.error());
    if (*got < HEADER_BYTES) return std::unexpected(EmbedError::decode("embeddings.bin too short"));
    const std::string head(header, sizeof header);
    const std::uint32_t count = get_u32(head, 0), width = get_u32(head, 4);
    if (width != EMBED_DIM) return std::unexpected(EmbedError::decode(fmt::format("embeddings.bin dim {} != {}", width, EMBED_DIM)));
    const std::uint64_t expected = HEADER_BYTES + std::uint64_t{count} * VECTOR_BYTES;
    const auto wrong_length = [&](std::uint64_t actual) {
        return std::unexpected(EmbedError::decode(fmt::format("embeddings.bin len {} != expected {}", actual, expected)));
    };
    if (file->size() != expected) return wrong_length(file->size());
    if (count > MAX_INDEXED_CHUNKS)
        return std::unexpected(EmbedError::decode(fmt::format("embeddings.bin holds {} vectors, over the {} an index may take", count, MAX_INDEXED_CHUNKS)));
    VectorValues values(std::size_t{count} * EMBED_DIM);
    got = file->read(reinterpret_cast<char*>(values.data()), values.size() * sizeof(float));
    if (!got) return std::unexpected(got.error());
    char more = 0;
    auto extra = file->read(&more, 1);
    if (!extra) return std::unexpected(extra.error());
    // The file changed size since it was measured.
    if (*got != values.size() * sizeof(float) || *extra != 0) return wrong_length(HEADER_BYTES + *got + *extra);
    return values;
}

// A link in the index's place is no index.
bool is_file(const fs::path& path) { return syncsafe::is_own_file(path); }

}  // namespace

std::expected<void, EmbedError> save_session_index(const fs::path& folder, const SessionIndex& index,
                                                   const std::vector<Vector>& vectors) {
    for (const auto& v : vectors)
        if (v.size() != EMBED_DIM) return std::unexpected(EmbedError::decode(fmt::format("unexpected embed dim {} (want {})", v.size(), EMBED_DIM)));
    std::string bin;
    bin.reserve(HEADER_BYTES + vectors.size() * VECTOR_BYTES);
    put_u32(bin, static_cast<std::uint32_t>(vectors.size()));
    put_u32(bin, static_cast<std::uint32_t>(EMBED_DIM));
    for (const auto& v : vectors)
        for (float x : v) put_u32(bin, std::bit_cast<std::uint32_t>(x));
    SessionIndex stamped = index;
    std::vector<float> flat;
    flat.reserve(vectors.size() * EMBED_DIM);
    for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
    stamped.vectors_hash = vectors_hash(flat);
    auto json = jsonrec::write_pretty(stamped);
    if (!json) return std::unexpected(EmbedError::decode("chunks.json: " + json.error()));
    if (auto w = syncsafe::write_atomic(folder / "chunks.json", *json); !w) return std::unexpected(EmbedError::io(w.error().message()));

    if (auto w = syncsafe::write_atomic(folder / "embeddings.bin", bin); !w) return std::unexpected(EmbedError::io(w.error().message()));
    return {};
}

std::expected<std::optional<LoadedIndex>, EmbedError> load_session_index(const fs::path& folder) {
    const auto chunks_path = folder / "chunks.json";
    const auto bin_path = folder / "embeddings.bin";
    if (!is_file(chunks_path) || !is_file(bin_path)) return std::optional<LoadedIndex>{};
    auto file = PlainFile::open(chunks_path);
    if (!file) return std::unexpected(file.error());
    // Reading one costs a few times its size: one no rebuild would write is not read at all.
    if (file->size() > MAX_CHUNKS_JSON_BYTES)
        return std::unexpected(EmbedError::decode(fmt::format("chunks.json is {} bytes, over the {} an index may take", file->size(), MAX_CHUNKS_JSON_BYTES)));
    auto json = file->read_rest();
    if (!json) return std::unexpected(json.error());
    auto index = jsonrec::read_bytes<SessionIndex>(*json);
    if (!index) return std::unexpected(EmbedError::decode("chunks.json: " + index.error()));
    auto values = read_vectors(bin_path);
    if (!values) return std::unexpected(values.error());
    LoadedIndex out{std::move(*index), std::move(*values)};
    return std::optional<LoadedIndex>(std::move(out));
}

}  // namespace embeddings

// chunks.json and embeddings.bin: writing them atomically and reading them back with their lengths checked.
#include <fcntl.h>

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>
#include <system_error>

#include "embeddings/session_index.hpp"
#include "jsonrec/jsonrec.hpp"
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

std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)])) << (8 * i);
    return v;
}

// One try, as the loader reads: a failure is reported at once.
std::expected<std::string, EmbedError> read_plain(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(EmbedError::io(std::error_code(errno, std::generic_category()).message()));
    auto bytes = syncsafe::File(fd).read_to_end();
    if (!bytes) return std::unexpected(EmbedError::io(bytes.error().message()));
    return std::move(*bytes);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

std::expected<void, EmbedError> save_session_index(const fs::path& folder, const SessionIndex& index,
                                                   const std::vector<Vector>& vectors) {
    for (const auto& v : vectors)
        if (v.size() != EMBED_DIM) return std::unexpected(EmbedError::decode(fmt::format("unexpected embed dim {} (want {})", v.size(), EMBED_DIM)));
    auto json = jsonrec::write_pretty(index);
    if (!json) return std::unexpected(EmbedError::decode("chunks.json: " + json.error()));
    if (auto w = syncsafe::write_atomic(folder / "chunks.json", *json); !w) return std::unexpected(EmbedError::io(w.error().message()));

    std::string bin;
    bin.reserve(HEADER_BYTES + vectors.size() * VECTOR_BYTES);
    put_u32(bin, static_cast<std::uint32_t>(vectors.size()));
    put_u32(bin, static_cast<std::uint32_t>(EMBED_DIM));
    for (const auto& v : vectors)
        for (float x : v) put_u32(bin, std::bit_cast<std::uint32_t>(x));
    if (auto w = syncsafe::write_atomic(folder / "embeddings.bin", bin); !w) return std::unexpected(EmbedError::io(w.error().message()));
    return {};
}

std::expected<std::optional<LoadedIndex>, EmbedError> load_session_index(const fs::path& folder) {
    const auto chunks_path = folder / "chunks.json";
    const auto bin_path = folder / "embeddings.bin";
    if (!is_file(chunks_path) || !is_file(bin_path)) return std::optional<LoadedIndex>{};
    auto json = read_plain(chunks_path);
    if (!json) return std::unexpected(json.error());
    auto index = jsonrec::read_bytes<SessionIndex>(*json);
    if (!index) return std::unexpected(EmbedError::decode("chunks.json: " + index.error()));
    auto bin = read_plain(bin_path);
    if (!bin) return std::unexpected(bin.error());
    if (bin->size() < HEADER_BYTES) return std::unexpected(EmbedError::decode("embeddings.bin too short"));
    const std::uint32_t count = get_u32(*bin, 0), width = get_u32(*bin, 4);
    if (width != EMBED_DIM) return std::unexpected(EmbedError::decode(fmt::format("embeddings.bin dim {} != {}", width, EMBED_DIM)));
    const std::uint64_t expected = HEADER_BYTES + std::uint64_t{count} * VECTOR_BYTES;
    if (bin->size() != expected)
        return std::unexpected(EmbedError::decode(fmt::format("embeddings.bin len {} != expected {}", bin->size(), expected)));
    LoadedIndex out{std::move(*index), std::vector<Vector>(count, Vector(EMBED_DIM))};
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(out.vectors[i].data(), bin->data() + HEADER_BYTES + i * VECTOR_BYTES, VECTOR_BYTES);
    return std::optional<LoadedIndex>(std::move(out));
}

}  // namespace embeddings

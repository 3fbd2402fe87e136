/*
 * Keeps two caches in a session's archive_segments folder: encoded segments in numbered binary
 * files, and per-file scan figures in scans.txt. store_segment() lays out the fields in the order
 * load_segment() reads them back through a Cursor, so both must change together. Loading answers
 * nothing on a mismatch or a malformed segment, and the caller then encodes afresh. Writes go
 * through write_atomic after the folder has been created.
 */
#include "archive/archive_segments.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace recording::compress {
namespace {

namespace fs = std::filesystem;

// Magic, then the key's length and the key, the packet count, the packet sizes and the bytes;
// integers as 32-bit little-endian values.
constexpr std::string_view kMagic = "TSEG1\n";

// The number is padded to five digits, so segment 7 is 00007.seg.
fs::path segment_file(const fs::path& session_dir, std::size_t seg) {
    return segment_store_dir(session_dir) / fmt::format("{:05}.seg", seg);
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads forward through a file's bytes; any read past the end marks it broken.
struct Cursor {
    // A view into the caller's bytes, which must outlive the cursor and the parts it hands out.
    std::string_view rest;
    bool broken = false;

    std::uint32_t u32() {
        if (rest.size() < 4) {
            broken = true;
            return 0;
        }
        std::uint32_t v = 0;
        // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise extend its sign and set the higher bits.
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
        rest.remove_prefix(4);
        return v;
    }
    std::string_view take(std::size_t n) {
        if (rest.size() < n) {
            broken = true;
            return {};
        }
        auto part = rest.substr(0, n);
        rest.remove_prefix(n);
        return part;
    }
};

}  // namespace

fs::path segment_store_dir(const fs::path& session_dir) { return session_dir / "archive_segments"; }

std::optional<EncodedSegment> load_segment(const fs::path& session_dir, std::size_t seg, std::string_view key) {
    // The cache's own files only: a linked cache folder or segment is never read.
    if (!syncsafe::is_own_file(segment_file(session_dir, seg))) return std::nullopt;
    auto bytes = syncsafe::read(segment_file(session_dir, seg));
    if (!bytes) return std::nullopt;
    Cursor in{*bytes};
    if (in.take(kMagic.size()) != kMagic) return std::nullopt;
    const std::uint32_t key_length = in.u32();
    // The second look at broken is needed because a short take() returns an empty view, which
    // would equal an empty key.
    if (in.broken || in.take(key_length) != key || in.broken) return std::nullopt;
    EncodedSegment out;
    const std::uint32_t count = in.u32();
    // Checked before the resize, so a damaged count cannot ask for more memory than the file
    // accounts for: 40 bytes left allow at most 10 sizes.
    if (in.broken || count > in.rest.size() / 4) return std::nullopt;
    out.sizes.resize(count);
    std::size_t total = 0;
    for (auto& size : out.sizes) {
        size = in.u32();
        total += size;
    }
    const auto body = in.take(total);
    // The sizes must account for the rest of the file exactly; a short body or trailing bytes both
    // reject it.
    if (in.broken || !in.rest.empty()) return std::nullopt;
    out.bytes.assign(body.begin(), body.end());
    return out;
}

bool store_segment(const fs::path& session_dir, std::size_t seg, std::string_view key, const EncodedSegment& segment) {
    if (!syncsafe::create_dir_all(segment_store_dir(session_dir))) return false;
    std::string out(kMagic);
    put_u32(out, static_cast<std::uint32_t>(key.size()));
    out.append(key);
    put_u32(out, static_cast<std::uint32_t>(segment.sizes.size()));
    for (std::uint32_t size : segment.sizes) put_u32(out, size);
    out.append(reinterpret_cast<const char*>(segment.bytes.data()), segment.bytes.size());
    return syncsafe::write_atomic(segment_file(session_dir, seg), out).has_value();
}

// One line per file: the key's two parts, then length, rate, sum of squares, peak and count.
ScanCache load_scans(const fs::path& session_dir) {
    ScanCache out;
    const fs::path file = segment_store_dir(session_dir) / "scans.txt";
    if (!syncsafe::is_own_file(file)) return out;
    auto text = syncsafe::read(file);
    if (!text) return out;
    std::istringstream in(*text);
    std::string relative, identity;
    ScannedTrack t;
    // Reading stops at the first entry that does not parse and keeps those before it. Quoting lets
    // a path hold spaces, but the identity is read as one word, so it must be non-empty and free
    // of whitespace.
    while (in >> std::quoted(relative) >> identity >> t.length >> t.rate >> t.level.sum_squares >> t.level.peak >> t.level.count)
        out[relative + "\n" + identity] = t;
    return out;
}

void store_scans(const fs::path& session_dir, const ScanCache& scans) {
    std::ostringstream out;
    for (const auto& [key, t] : scans) {
        // Undoes the join made in load_scans(): the path is before the first newline, the identity
        // after it.
        const auto cut = key.find('\n');
        out << std::quoted(key.substr(0, cut)) << ' ' << key.substr(cut + 1) << ' ' << t.length << ' ' << t.rate << ' '
            << t.level.sum_squares << ' ' << t.level.peak << ' ' << t.level.count << '\n';
    }
    // Failure is ignored because the figures only save work: a file without an entry is scanned
    // again.
    if (syncsafe::create_dir_all(segment_store_dir(session_dir)))
        (void)syncsafe::write_atomic(segment_store_dir(session_dir) / "scans.txt", out.str());
}

void remove_segment_store(const fs::path& session_dir) {
    // The error code overload keeps exists() from throwing on a filesystem error; such an error
    // counts as no folder.
    std::error_code ec;
    if (fs::exists(segment_store_dir(session_dir), ec)) (void)syncsafe::remove_dir_all(segment_store_dir(session_dir));
}

}  // namespace recording::compress

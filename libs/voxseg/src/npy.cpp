// The .npy header is a Python dict literal: {'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }
#include "voxseg/npy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace voxseg::npy {
namespace {

// The hex escape ends before N, which is no hex digit, so the view is six bytes long and the
// version byte follows at index 6.
constexpr std::string_view MAGIC = "\x93NUMPY";
// Headers are small; a bigger one is not a parameter file.
constexpr std::size_t MAX_HEADER = 1 << 16;

// A single forward pass over the header text with pos_ as the cursor. The helpers eat and word
// move it only on a match, so a failed try can be followed by another at the same place. Since
// pos_ never passes the end of s_, the substr calls stay in range. The text is viewed, not copied,
// and must outlive the parser.
class DictParser {
public:
    explicit DictParser(std::string_view text) : s_(text) {}

    // Accepts the three keys in any order, each exactly once, and refuses others. It fills only
    // f32 and shape; count and data_offset are set later by parse_header.
    std::expected<Header, std::string> parse() {
        Header h;
        bool have_descr = false, have_order = false, have_shape = false;
        skip();
        if (!eat('{')) return fail("header is not a dict");
        while (true) {
            skip();
            // Also reached after a comma, which is how the trailing comma before the closing brace
            // is accepted.
            if (eat('}')) break;
            auto key = string();
            if (!key) return fail("header key is not a string");
            skip();
            if (!eat(':')) return fail("header lacks ':' after a key");
            skip();
            if (*key == "descr") {
                if (have_descr) return fail("duplicate 'descr'");
                auto d = string();
                if (!d) return fail("'descr' is not a string");
                if (*d == "<f4")
                    h.f32 = true;
                else if (*d == "<f8")
                    h.f32 = false;
                else
                    return fail(fmt::format("unsupported element type '{}' (only '<f4' and '<f8')", *d));
                have_descr = true;
            } else if (*key == "fortran_order") {
                if (have_order) return fail("duplicate 'fortran_order'");
                // True is tried first so that a valid but unsupported order gets its own message
                // instead of "not a boolean".
                if (word("True")) return fail("Fortran order is not supported");
                if (!word("False")) return fail("'fortran_order' is not a boolean");
                have_order = true;
            } else if (*key == "shape") {
                if (have_shape) return fail("duplicate 'shape'");
                auto shape = tuple();
                // Passed on as it is, because tuple has already added the "invalid npy header"
                // prefix through fail.
                if (!shape) return std::unexpected(shape.error());
                h.shape = std::move(*shape);
                have_shape = true;
            } else {
                return fail(fmt::format("unknown header key '{}'", *key));
            }
            skip();
            if (eat(',')) continue;
            skip();
            if (eat('}')) break;
            return fail("header entries are not separated by ','");
        }
        skip();
        // Padding blanks and the final newline were skipped just above, so anything left is real
        // content.
        if (pos_ != s_.size()) return fail("trailing bytes after the header dict");
        if (!have_descr || !have_order || !have_shape) return fail("header lacks 'descr', 'fortran_order' or 'shape'");
        return h;
    }

private:
    std::unexpected<std::string> fail(std::string why) const { return std::unexpected("invalid npy header: " + why); }
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
    }
    bool eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
        return false;
    }
    // Matches a prefix, not a whole word: "Falsey" passes as False here, but parse then stops at
    // the y, since neither a comma nor a brace follows.
    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    // Takes either quote character and reads up to the next same one. Backslashes have no special
    // meaning, so an escaped quote would end the string. Returns nullopt for a missing opening or
    // closing quote.
    std::optional<std::string> string() {
        if (pos_ >= s_.size() || (s_[pos_] != '\'' && s_[pos_] != '"')) return std::nullopt;
        const char q = s_[pos_++];
        const auto end = s_.find(q, pos_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string out(s_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return out;
    }
    // Reads "(3, 4)" as {3, 4} and both "(3,)" and "(3)" as {3}. "()" gives no dimensions, which
    // parse_header counts as one element. A sign fails the digit test, so negative sizes are
    // refused.
    std::expected<std::vector<std::size_t>, std::string> tuple() {
        std::vector<std::size_t> dims;
        if (!eat('(')) return fail("'shape' is not a tuple");
        while (true) {
            skip();
            if (eat(')')) return dims;
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("'shape' holds a value that is not a count");
            std::size_t v = 0;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                const auto digit = static_cast<std::size_t>(s_[pos_++] - '0');
                // Checked before the multiplication, since a wrapped size_t would look like a
                // valid small dimension.
                if (v > (std::numeric_limits<std::size_t>::max() - digit) / 10) return fail("'shape' dimension overflows");
                v = v * 10 + digit;
            }
            // Python 2 wrote long integers with this suffix, as in (3L, 4L).
            if (pos_ < s_.size() && s_[pos_] == 'L') ++pos_;
            dims.push_back(v);
            skip();
            if (eat(',')) continue;
            skip();
            if (eat(')')) return dims;
            return fail("'shape' entries are not separated by ','");
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Assembles n bytes, lowest first, whatever the byte order of the host; n must be at most 4 and
// the caller must have checked the range. The bytes 0x76 0x00 give 118.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Expects data to point at the first element, not at the start of the file, and to hold count
// elements of the type in the header. The bits are put together from little-endian bytes, so
// neither alignment nor host byte order matters. Every float fits a double exactly, so widening
// loses nothing.
void widen(const std::uint8_t* data, const Header& h, std::vector<double>& out) {
    out.resize(h.count);
    for (std::size_t i = 0; i < h.count; ++i) {
        if (h.f32) {
            std::uint32_t bits = 0;
            for (std::size_t k = 0; k < 4; ++k) bits |= static_cast<std::uint32_t>(data[i * 4 + k]) << (8 * k);
            out[i] = static_cast<double>(std::bit_cast<float>(bits));
        } else {
            std::uint64_t bits = 0;
            for (std::size_t k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(data[i * 8 + k]) << (8 * k);
            out[i] = std::bit_cast<double>(bits);
        }
    }
}

std::string shape_text(const std::vector<std::size_t>& shape) { return fmt::format("({})", fmt::join(shape, ", ")); }

}  // namespace

// Validates everything up to the data and ties the shape to the file size. The prefix may be
// shorter than the file but must contain the whole header. On success, count and data_offset can
// be used for reading without further checks.
std::expected<Header, std::string> parse_header(std::span<const std::uint8_t> prefix, std::uint64_t file_size) {
    // Ten bytes are magic, version and the shortest length field, so the reads at 6, 8 and 9 are
    // in range.
    if (prefix.size() < 10 || std::memcmp(prefix.data(), MAGIC.data(), MAGIC.size()) != 0)
        return std::unexpected("not an npy file (bad magic)");
    const unsigned major = prefix[6];
    if (major < 1 || major > 3) return std::unexpected(fmt::format("unsupported npy format version {}", major));
    // Version 1 has a two-byte length, later ones four. A version 1 header of 118 bytes gives an
    // offset of 10 + 118 = 128.
    const std::size_t len_bytes = major == 1 ? 2 : 4;
    if (prefix.size() < 8 + len_bytes) return std::unexpected("npy file ends inside its preamble");
    const std::size_t header_len = le(prefix, 8, len_bytes);
    const std::size_t offset = 8 + len_bytes + header_len;
    if (header_len > MAX_HEADER) return std::unexpected(fmt::format("npy header of {} bytes is too long", header_len));
    if (offset > file_size || offset > prefix.size()) return std::unexpected("npy file ends inside its header");
    const std::string_view text(reinterpret_cast<const char*>(prefix.data()) + 8 + len_bytes, header_len);
    auto h = DictParser(text).parse();
    if (!h) return h;
    std::size_t count = 1;
    for (auto d : h->shape) {
        // Dividing avoids the overflow it looks for, and the test for 0 keeps the division valid.
        // Once a dimension is 0, count stays 0.
        if (d != 0 && count > std::numeric_limits<std::size_t>::max() / d)
            return std::unexpected(fmt::format("npy shape {} overflows", shape_text(h->shape)));
        count *= d;
    }
    const std::size_t item = h->f32 ? 4 : 8;
    if (count > std::numeric_limits<std::size_t>::max() / item)
        return std::unexpected(fmt::format("npy shape {} overflows", shape_text(h->shape)));
    // The offset was checked against file_size above, so the subtraction cannot wrap. The match
    // must be exact: shape (3, 4) with '<f8' needs 12 * 8 = 96 bytes, and extra bytes are refused
    // too.
    if (file_size - offset != count * item)
        return std::unexpected(fmt::format("npy data of shape {} needs {} bytes; the file holds {}", shape_text(h->shape),
                                           count * item, file_size - offset));
    h->count = count;
    h->data_offset = offset;
    return h;
}

std::expected<Array, std::string> parse(std::span<const std::uint8_t> bytes) {
    auto h = parse_header(bytes, bytes.size());
    if (!h) return std::unexpected(h.error());
    Array a;
    a.shape = h->shape;
    a.f32 = h->f32;
    widen(bytes.data() + h->data_offset, *h, a.values);
    return a;
}

std::expected<Array, std::string> read(const std::filesystem::path& path, std::size_t ndim) {
    const auto fail = [&](const std::string& why) { return std::unexpected(fmt::format("{}: {}", path.string(), why)); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // pread may deliver fewer bytes than asked, so the loop goes on until n are in. An interrupted
    // call is repeated; a return of 0 means the file ended early and counts as failure.
    auto read_at = [&](std::uint8_t* dst, std::size_t n, std::uint64_t at) -> bool {
        std::size_t done = 0;
        while (done < n) {
            const auto r = ::pread(fd, dst + done, n - done, static_cast<off_t>(at + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    };
    // Sized for the longest preamble plus the longest header allowed, so parse_header finds any
    // accepted header complete. An empty file gives an empty prefix and is reported as bad magic.
    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(std::min<std::uint64_t>(size, 12 + MAX_HEADER)));
    if (!read_at(prefix.data(), prefix.size(), 0)) return fail("read failed");
    auto h = parse_header(prefix, size);
    if (!h) return fail(h.error());
    // Comes before the data is allocated, so a file of the wrong rank costs only the prefix read.
    if (h->shape.size() != ndim)
        return fail(fmt::format("expected {} dimensions, found shape {}", ndim, shape_text(h->shape)));
    // The product cannot overflow and equals the bytes after the header, as parse_header has
    // checked both.
    std::vector<std::uint8_t> data(h->count * (h->f32 ? 4 : 8));
    if (!read_at(data.data(), data.size(), h->data_offset)) return fail("read failed");
    Array a;
    a.shape = h->shape;
    a.f32 = h->f32;
    Header at_zero = *h;
    widen(data.data(), at_zero, a.values);
    return a;
}

}  // namespace voxseg::npy

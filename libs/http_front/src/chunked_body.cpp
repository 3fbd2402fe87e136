/*
 * Decodes a chunked body piece by piece as it arrives, appending the data to the caller's string.
 * Each chunk goes through SizeLine, Data and DataEnd; a size of zero leads to Trailer instead,
 * whose empty line ends the body. The step, the bytes left in the chunk and a line cut off by the
 * end of a piece are kept between calls, so the input may be split anywhere. The caller drops the
 * used bytes before feeding again.
 */
#include "http_front/chunked_body.hpp"

#include <algorithm>
#include <utility>
#include <charconv>

#include "field_syntax.hpp"

namespace http_front {
namespace {

// At most 16 hex digits, as 64 bits hold; leading zeros count, so no line passes for a size by length.
constexpr std::size_t kMaxSizeDigits = 16;

bool hex_digit(unsigned char c) { return std::isxdigit(c) != 0; }

// What may follow the size: blanks, then nothing or extensions (";name=value"), which are ignored.
bool valid_extensions(std::string_view rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // "5 ;a=b" passes with its extension ignored, while "5 x" is refused.
    return rest.empty() || (rest.front() == ';' && syntax::is_field_value(rest));
}

}  // namespace

ChunkedBody::ChunkedBody(std::size_t limit, std::size_t line_limit) : limit_(limit), line_limit_(line_limit) {}

ChunkedBody::State ChunkedBody::fail(State s, const char* why) {
    why_ = why;
    return s;
}

ChunkedBody::State ChunkedBody::take_size_line(std::string_view line, std::string& out) {
    const std::size_t digits = static_cast<std::size_t>(std::ranges::find_if_not(line, hex_digit) - line.begin());
    if (digits == 0 || digits > kMaxSizeDigits || !valid_extensions(line.substr(digits))) return fail(State::Malformed, "malformed chunk size");
    std::uint64_t size = 0;
    // The result needs no check: there is at least one digit, and sixteen at most cannot overflow
    // 64 bits. "1a" gives 26.
    std::from_chars(line.data(), line.data() + digits, size, 16);
    // Compared with the room left, since adding a huge size to what is held could wrap around.
    // With a limit of 10 and 7 bytes held, 3 more pass and 4 are refused before any of them is
    // stored.
    if (size > limit_ - std::min(limit_, out.size())) return fail(State::TooLarge, "body over the limit");
    left_ = size;
    step_ = size == 0 ? Step::Trailer : Step::Data;
    return State::More;
}

ChunkedBody::State ChunkedBody::feed(std::string_view in, std::size_t& used, std::string& out) {
    used = 0;
    while (used < in.size()) {
        const std::string_view rest = in.substr(used);
        switch (step_) {
            case Step::Data: {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, rest.size()));
                out.append(rest.substr(0, n));
                used += n;
                left_ -= n;
                if (left_ == 0) step_ = Step::DataEnd;
                break;
            }
            case Step::DataEnd:
            case Step::SizeLine:
            case Step::Trailer: {
                const std::size_t lf = rest.find('\n');
                const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
                // Checked before appending, so a line that never ends cannot grow the buffer past
                // the limit; the 2 is for its CRLF.
                if (line_.size() + take > line_limit_ + 2) return fail(State::Malformed, "chunk line too long");
                line_.append(rest.substr(0, take));
                used += take;
                if (lf == std::string_view::npos) return State::More;
                // Every line of a chunked body ends in CRLF, and holds no other CR: a reader that
                // ends lines elsewhere would see other chunks than this one.
                const std::string line = std::exchange(line_, {});
                if (!line.ends_with("\r\n")) return fail(State::Malformed, "chunk line not ended by CRLF");
                const std::string_view text = std::string_view(line).substr(0, line.size() - 2);
                if (text.find('\r') != std::string_view::npos) return fail(State::Malformed, "bare CR in a chunk line");
                if (step_ == Step::DataEnd) {
                    if (!text.empty()) return fail(State::Malformed, "chunk data not followed by a line end");
                    step_ = Step::SizeLine;
                } else if (step_ == Step::SizeLine) {
                    if (const State s = take_size_line(text, out); s != State::More) return s;
                } else {
                    // Bytes after this line stay unused, as they may begin the next request.
                    // Trailer fields before it are checked but not kept.
                    if (text.empty()) return State::Done;
                    if (!syntax::is_field_line(text)) return fail(State::Malformed, "malformed trailer line");
                }
                break;
            }
        }
    }
    return State::More;
}

}  // namespace http_front

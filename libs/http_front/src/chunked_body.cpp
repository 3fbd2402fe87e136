#include "http_front/chunked_body.hpp"

#include <algorithm>
#include <charconv>

namespace http_front {

ChunkedBody::ChunkedBody(std::size_t limit, std::size_t line_limit) : limit_(limit), line_limit_(line_limit) {}

ChunkedBody::State ChunkedBody::fail(State s, const char* why) {
    why_ = why;
    return s;
}

ChunkedBody::State ChunkedBody::take_size_line(std::string& out) {
    std::string_view line = line_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view digits = line.substr(0, std::min(line.find(';'), line.size()));
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (digits.empty() || ec != std::errc() || (end != digits.data() + digits.size() && *end != ' ' && *end != '\t'))
        return fail(State::Malformed, "malformed chunk size");
    line_.clear();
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
                if (line_.size() + take > line_limit_ + 2) return fail(State::Malformed, "chunk line too long");
                line_.append(rest.substr(0, take));
                used += take;
                if (lf == std::string_view::npos) return State::More;
                line_.pop_back();
                if (step_ == Step::DataEnd) {
                    if (line_ != "" && line_ != "\r") return fail(State::Malformed, "chunk data not followed by a line end");
                    line_.clear();
                    step_ = Step::SizeLine;
                } else if (step_ == Step::SizeLine) {
                    if (const State s = take_size_line(out); s != State::More) return s;
                } else {
                    const bool blank = line_.empty() || line_ == "\r";
                    line_.clear();
                    if (blank) return State::Done;
                }
                break;
            }
        }
    }
    return State::More;
}

}  // namespace http_front

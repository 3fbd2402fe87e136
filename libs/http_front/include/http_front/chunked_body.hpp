#pragma once
// A chunked request body read as it arrives: pieces of the wire form in, the decoded bytes out, with
// the size lines and the decoded total held to limits so that no endless line or body is buffered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http_front {

class ChunkedBody {
public:
    enum class State { More, Done, Malformed, TooLarge };

    // LINE_LIMIT bounds a chunk-size line (extensions included) and each trailer line; LIMIT the body.
    ChunkedBody(std::size_t limit, std::size_t line_limit);

    // Decodes from IN onto OUT; USED is how much of IN was taken (nothing past the end of the body).
    State feed(std::string_view in, std::size_t& used, std::string& out);
    const char* why() const { return why_; }

private:
    enum class Step { SizeLine, Data, DataEnd, Trailer };
    State fail(State s, const char* why);
    State take_size_line(std::string_view line, std::string& out);

    std::size_t limit_;
    std::size_t line_limit_;
    Step step_ = Step::SizeLine;
    std::string line_;
    std::uint64_t left_ = 0;
    const char* why_ = "";
};

}  // namespace http_front

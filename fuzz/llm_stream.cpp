// The streamed-answer parser: any chunking of the same bytes gives the same events as one chunk,
// and no input crashes it. The first byte picks the piece sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app_core/commands/llm_stream/stream_parser.hpp"

namespace {

using app_core::commands::llm_stream::StreamEvent;
using app_core::commands::llm_stream::StreamParser;

std::vector<StreamEvent> events_of(std::string_view bytes, std::size_t seed) {
    StreamParser parser;
    std::vector<StreamEvent> events;
    auto keep = [&](const StreamEvent& e) {
        events.push_back(e);
        return true;
    };
    if (seed == 0) {
        parser.feed(bytes, keep);
        return events;
    }
    std::size_t at = 0, step = seed;
    while (at < bytes.size()) {
        const std::size_t piece = step % 7 + 1;
        parser.feed(bytes.substr(at, piece), keep);
        at += piece;
        step = step * 31 + 7;
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (events_of(bytes, 0) != events_of(bytes, data[0] + 1u)) std::abort();
    return 0;
}

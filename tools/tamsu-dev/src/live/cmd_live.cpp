// live_transcript.jsonl: live-transcript read|append.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>

#include "jsonrec/jsonrec.hpp"
#include "recording/live/live_transcript.hpp"
#include "shared/areas.hpp"

namespace {

using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;
namespace lt = recording::live_transcript;

// The JSON answer goes to standard output through print; each failure leaves by fail with the step
// that broke named in front of its message.
int live_transcript_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2 || (pos[0] != "read" && pos[0] != "append")) return fail("usage: tamsu-dev live-transcript read|append FILE");
    if (pos[0] == "read") {
        auto lines = lt::read_lines(pos[1]);
        if (!lines) return fail(fmt::format("read live transcript: {}", lines.error().message()));
        auto out = nlohmann::ordered_json::array();
        // jsonrec writes the record and ordered_json parses that text back, so the array holds
        // real objects and keeps jsonrec's field order.
        for (const auto& line : *lines) out.push_back(nlohmann::ordered_json::parse(*jsonrec::write_compact(line)));
        return print(out.dump());
    }
    // Trailing line ends are dropped before parsing, so a piped "{...}\r\n" becomes "{...}"; a
    // line end inside the text stays and goes to the parser.
    std::string input = tamsu_dev::read_stdin();
    while (!input.empty() && (input.back() == '\n' || input.back() == '\r')) input.pop_back();
    auto line = jsonrec::read_bytes<lt::LiveTranscriptLine>(input);
    if (!line) return fail(fmt::format("invalid live transcript line: {}", line.error()));
    // Opened only after the line has parsed, so invalid input returns before the transcript is
    // touched.
    auto writer = lt::open_writer(pos[1]);
    if (!writer) return fail(fmt::format("open live transcript: {}", writer.error().message()));
    if (auto appended = lt::append_line(*writer, *line); !appended)
        return fail(fmt::format("append live transcript: {}", appended.error().message()));
    // Echoes the parsed record, not the raw input, so the caller sees the form jsonrec gives it.
    return print(*jsonrec::write_compact(*line));
}

}  // namespace

void tamsu_dev::register_live(Registry& r) {
    r.add("live-transcript", "live-transcript read|append FILE  (live_transcript.jsonl; append takes one line on stdin)",
        live_transcript_cmd);
}

/*
 * Stores live transcript lines as one compact JSON record per text line and reads them back. The
 * writer appends through a file opened once, while the reader opens the path afresh and decodes
 * what it finds. A read or encoding error fails the whole read, but a record that does not decode
 * is logged and skipped, so one bad line does not cost the others.
 */
#include "recording/live/live_transcript.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace recording::live_transcript {
namespace {

constexpr std::string_view kTarget = "recording::live_transcript";

bool is_blank(std::string_view line) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(line.data());
    const std::int64_t n = static_cast<std::int64_t>(line.size());
    std::int64_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        // U8_NEXT yields a negative value for malformed bytes, which count as content. An empty
        // line never enters the loop and is blank.
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

syncsafe::Result<LiveTranscriptWriter> open_writer(const std::filesystem::path& path) {
    auto file = syncsafe::open_append(path);
    if (!file) return std::unexpected(file.error());
    return LiveTranscriptWriter{path, std::move(*file)};
}

syncsafe::Result<void> append_line(LiveTranscriptWriter& writer, const LiveTranscriptLine& line) {
    std::string bytes;
    bytes.reserve(128);
    // Encoded before anything is written, so a failed encoding leaves the file as it was. Record
    // and newline then go out in a single call.
    auto json = jsonrec::write_compact(line);
    if (!json) return std::unexpected(syncsafe::Error::invalid_data(json.error()));
    bytes += *json;
    bytes.push_back('\n');
    return writer.file.write_all(bytes);
}

syncsafe::Result<std::vector<LiveTranscriptLine>> read_lines(const std::filesystem::path& path) {
    // A regular file only, opened without waiting (a FIFO in its place must not hang the reader), and
    // the file itself, not a link's target.
    auto opened = syncsafe::open_own_file(path);
    if (!opened) return std::unexpected(opened.error());
    // The stream owns the descriptor only if fdopen succeeds. The release below therefore follows
    // the null check: earlier, a failure would leak the descriptor; without it, both owners would
    // close it.
    std::unique_ptr<std::FILE, CloseFile> file(::fdopen(opened->fd(), "rb"));
    if (!file) return std::unexpected(syncsafe::Error::from_errno(errno));
    (void)opened->release();
    std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
    std::vector<LiveTranscriptLine> lines;
    std::string line;
    std::uint64_t number = 0;
    // Counts from zero and includes blank and undecodable lines, because continue still runs the
    // increment; the logged number is thus a position in the file.
    for (bool more = true; more; ++number) {
        line.clear();
        int c = 0;
        while ((c = std::getc(file.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (c == EOF) {
            if (std::ferror(file.get())) return std::unexpected(syncsafe::Error::from_errno(errno ? errno : EIO));
            // A last line without a newline is still decoded before the loop ends, while an empty
            // tail after the final newline is dropped.
            more = false;
            if (line.empty()) break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!text::valid_utf8(line)) return std::unexpected(syncsafe::Error::invalid_data("stream did not contain valid UTF-8"));
        if (is_blank(line)) continue;
        auto decoded = jsonrec::read_bytes<LiveTranscriptLine>(line);
        if (!decoded) {
            logging::warn(kTarget, "live_transcript line {} undecodable: {}", number, decoded.error());
            continue;
        }
        lines.push_back(std::move(*decoded));
    }
    return lines;
}

}  // namespace recording::live_transcript

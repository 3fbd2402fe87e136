/*
 * Decodes an Ogg-Opus file to 16-bit samples at 16 kHz and splits interleaved audio into the two
 * tracks. decode_opus() opens the file and pulls packets from OggPacketReader, which feeds file
 * blocks to libogg's sync layer, pages to the stream layer, and hands out packets one by one. The
 * order is fixed: identification header, comment header, then audio until the file runs out. A
 * read or decode failure ends the whole call with an error, and samples decoded so far are
 * dropped.
 */
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "recording/archive/compress.hpp"
#include "syncsafe/open_input.hpp"
#include "syncsafe/own_file.hpp"

namespace recording::compress {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr int kMaxFrame = 1920;  // 120 ms at 16 kHz, the longest Opus packet

// Why a read failed: the description, and the system's code when the system refused the read.
struct ReadFailure {
    std::string text;
    std::error_code code{};
};

// Packets of the file's first logical stream, in order.
class OggPacketReader {
public:
    explicit OggPacketReader(std::FILE* f) : file_(f) { ogg_sync_init(&sync_); }
    ~OggPacketReader() {
        ogg_sync_clear(&sync_);
        if (stream_) ogg_stream_clear(&*stream_);
    }
    // The libogg states own heap buffers that the destructor clears, so a copy would free them
    // twice.
    OggPacketReader(const OggPacketReader&) = delete;
    OggPacketReader& operator=(const OggPacketReader&) = delete;

    // A packet, nothing at the end of the stream, or the reader's description of a failure.
    std::expected<std::optional<ogg_packet>, ReadFailure> next() {
        // Packets already in the stream are drained before another page is read. A result of 0
        // from packetout means more data is needed, so control falls through to next_page(). The
        // returned packet points into the stream's memory and holds only until the next call.
        for (;;) {
            if (stream_) {
                ogg_packet p;
                const int got = ogg_stream_packetout(&*stream_, &p);
                if (got == 1) return p;
                if (got < 0) return std::unexpected(ReadFailure{"missing data between pages"});
            }
            auto page = next_page();
            if (!page) return std::unexpected(page.error());
            if (!*page) return std::nullopt;
            // The first page decides which stream is followed; pages with another serial number
            // are skipped below.
            if (!stream_) {
                stream_.emplace();
                ogg_stream_init(&*stream_, ogg_page_serialno(&**page));
            }
            if (ogg_page_serialno(&**page) != stream_->serialno) continue;
            if (ogg_stream_pagein(&*stream_, &**page) != 0) return std::unexpected(ReadFailure{"page does not fit the stream"});
        }
    }

private:
    std::expected<std::optional<ogg_page>, ReadFailure> next_page() {
        ogg_page page;
        for (;;) {
            const int got = ogg_sync_pageout(&sync_, &page);
            if (got == 1) return page;
            if (got < 0) return std::unexpected(ReadFailure{"no capture pattern or a corrupt page"});
            if (eof_) return std::nullopt;  // a partial page at the end is dropped
            char* buf = ogg_sync_buffer(&sync_, kReadBlock);
            const std::size_t n = std::fread(buf, 1, kReadBlock, file_);
            if (n < kReadBlock && std::ferror(file_)) {
                // errno is saved at once, before later calls can change it.
                const int err = errno;
                return std::unexpected(ReadFailure{std::strerror(err), std::error_code(err, std::generic_category())});
            }
            ogg_sync_wrote(&sync_, static_cast<long>(n));
            // Only an empty read marks the end. A short one goes round again, and pages still
            // buffered are handed out before the end is reported.
            eof_ = n == 0;
        }
    }

    std::FILE* file_;
    ogg_sync_state sync_{};
    std::optional<ogg_stream_state> stream_;
    bool eof_ = false;
};

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct FreeDecoder {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

}  // namespace

std::expected<DecodedOpus, RecordingError> decode_opus(const fs::path& path) {
    auto fail = [&](std::string cause, std::error_code code = {}) {
        return std::unexpected(RecordingError::io(path, std::move(cause), code));
    };
    auto fail_read = [&](const ReadFailure& r) { return fail("ogg read: " + r.text, r.code); };
    auto fail_os = [&](const syncsafe::Error& e) { return fail(syncsafe::open_error_text(e), e.code()); };
    // A FIFO or a device is refused rather than waited on, and a link in the archive's place is absent.
    auto opened = syncsafe::open_own_file(path);
    if (!opened) return fail_os(opened.error());
    std::unique_ptr<std::FILE, CloseFile> file(::fdopen(opened->fd(), "rb"));
    if (!file) return fail_os(syncsafe::Error::from_errno(errno));
    // The FILE now owns the descriptor, so opened has to give it up or it would be closed twice.
    // If fdopen fails, this line is not reached and opened keeps it.
    opened->release();
    OggPacketReader reader(file.get());

    auto head = reader.next();
    if (!head) return fail_read(head.error());
    if (!*head) return fail("empty opus stream");
    const ogg_packet& id = **head;
    // Ten bytes are the least that reach the channel count at offset 9. It is copied out before
    // the next read, which may overwrite the packet.
    if (id.bytes < 10 || std::memcmp(id.packet, "OpusHead", 8) != 0) return fail("not an Ogg-Opus stream");
    const int declared = id.packet[9];
    DecodedOpus out;
    out.channels = static_cast<std::uint8_t>(declared == 0 ? 1 : declared);

    auto tags = reader.next();  // the comment header, not inspected
    if (!tags) return fail_read(tags.error());
    // A file that ends after its first header is not an error: it gives the channel count and no
    // samples.
    if (!*tags) return out;

    const int decoder_channels = declared == 2 ? 2 : 1;
    int err = OPUS_OK;
    std::unique_ptr<OpusDecoder, FreeDecoder> decoder(opus_decoder_create(16000, decoder_channels, &err));
    if (err != OPUS_OK || !decoder) return fail(std::string("opus decoder: ") + opus_strerror(err));

    std::vector<opus_int16> pcm(static_cast<std::size_t>(kMaxFrame) * out.channels, 0);
    // Room per channel, as opus_decode counts it: stereo has 3840 values, so 1920 frames.
    const int frame_size = static_cast<int>(pcm.size()) / decoder_channels;
    for (;;) {
        auto packet = reader.next();
        if (!packet) return fail_read(packet.error());
        if (!*packet) break;
        // libopus takes a zero-length packet as a lost one and would make up audio for it.
        if ((*packet)->bytes == 0) continue;
        const int got = opus_decode(decoder.get(), (*packet)->packet, static_cast<opus_int32>((*packet)->bytes), pcm.data(),
                                    frame_size, 0);
        if (got < 0) return fail(std::string("opus decode: ") + opus_strerror(got));
        // got counts samples per channel, so a 20 ms stereo packet gives 320 and appends 640
        // interleaved values.
        out.samples.insert(out.samples.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(got) * out.channels);
    }
    return out;
}

// With fewer than two channels both tracks get the same full copy. Otherwise even positions go to
// mic and odd ones to system.
SplitTracks split_channels(std::uint8_t channels, std::span<const std::int16_t> samples) {
    SplitTracks t;
    if (channels < 2) {
        t.mic.assign(samples.begin(), samples.end());
        t.system = t.mic;
        return t;
    }
    t.mic.reserve(samples.size() / 2 + 1);
    t.system.reserve(samples.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < samples.size(); i += 2) {
        t.mic.push_back(samples[i]);
        t.system.push_back(samples[i + 1]);
    }
    // An unpaired last sample goes to both tracks so their lengths stay equal: five samples give
    // three in each, which is why the reserve adds one.
    if (i < samples.size()) {
        t.mic.push_back(samples[i]);
        t.system.push_back(samples[i]);
    }
    return t;
}

}  // namespace recording::compress

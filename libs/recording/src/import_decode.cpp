// Imported files go through FFmpeg restricted to the formats the import accepts. The file is
// read through our own I/O over the one descriptor we opened, and every attempt of a demuxer to
// open another resource (playlists, concat lists, MP4 data references) is refused.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "logging/log.hpp"
#include "recording/import.hpp"
#include "syncsafe/open_input.hpp"

namespace recording::import {
namespace {

namespace fs = std::filesystem;

// Size in bytes of the first buffer handed to FFmpeg's I/O layer, which may later replace it with
// one of another size.
constexpr int kIoBuffer = 64 * 1024;
constexpr int kTargetRate = 16000;
// At 16 kHz, 320 samples are 20 ms; every result is padded to a whole number of these.
constexpr std::size_t kFrame = 320;
constexpr std::size_t kResampleBlock = 1024;

// Demuxers for MP4, Ogg, RIFF WAVE and bare MP3, ADTS AAC and FLAC streams.
constexpr const char* kFormats = "mov,mp4,m4a,ogg,wav,mp3,aac,flac";

// Checked against the chosen track before any decoder is looked up. An accepted container can
// still carry a codec that is refused here: Opus in Ogg passes kFormats and then fails with
// "unsupported codec".
constexpr std::array kCodecs = {
    AV_CODEC_ID_MP3,       AV_CODEC_ID_AAC,       AV_CODEC_ID_FLAC,      AV_CODEC_ID_VORBIS,    AV_CODEC_ID_ALAC,
    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE,
    AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE,
    AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,
};

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

std::unexpected<ImportDecodeError> decode_error(std::string detail) {
    return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::Decode, std::move(detail)});
}

// FFmpeg's level numbers grow with verbosity, so the comparison drops everything chattier than a
// warning. Text beyond 1023 characters is cut by vsnprintf, and trailing newlines go because each
// message becomes one log entry.
void forward_ffmpeg_log(void*, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_WARNING || !logging::enabled(logging::Level::Debug)) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    std::string_view text(line);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    logging::debug("recording::import", "ffmpeg: {}", text);
}

// The log callback is global to the process, so it is installed once, however many imports run or
// overlap.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(forward_ffmpeg_log); });
}

// Owns the descriptor that both I/O callbacks receive through their opaque pointer, so it must
// outlive the AVIOContext.
struct FileSource {
    int fd = -1;
    ~FileSource() {
        if (fd >= 0) ::close(fd);
    }
};

int read_source(void* opaque, std::uint8_t* buf, int size) {
    const int fd = static_cast<FileSource*>(opaque)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        // FFmpeg expects end of file as AVERROR_EOF and not as a zero count. A short read is fine
        // and is returned as it is.
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<FileSource*>(opaque)->fd;
    // With AVSEEK_SIZE FFmpeg asks for the file size, so the read position must stay where it is.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag bit and means nothing to lseek, so it is masked off to
    // leave a plain SEEK_SET, SEEK_CUR or SEEK_END.
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

int refuse_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    logging::warn("recording::import", "refused to open {} referenced by an imported file", url ? url : "");
    return AVERROR(EPERM);
}

// avio_context_free leaves the data buffer alone, so it is freed first. It is taken from
// io->buffer because FFmpeg may have swapped out the buffer allocated at the start.
struct IoFree {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
// The format context runs with AVFMT_FLAG_CUSTOM_IO, so closing it leaves pb untouched for IoFree.
struct FormatFree {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Turns decoded frames into one mono float signal at the source rate.
class MonoCollector {
public:
    // Converts one frame to interleaved float and appends the average of its channels: a stereo
    // pair of 0.5 and -0.1 becomes 0.2. Input and output share rate and layout, so swresample
    // changes only the sample format. The converter is rebuilt whenever format, layout or rate
    // differs from the previous frame.
    std::expected<void, std::string> add(AVFrame& frame) {
        // At least 1, so the average below has no zero divisor.
        const int channels = std::max(1, frame.ch_layout.nb_channels);
        if (!swr_ || frame.format != format_ || av_channel_layout_compare(&frame.ch_layout, &layout_) != 0 ||
            frame.sample_rate != rate_) {
            SwrContext* s = nullptr;
            if (int r = swr_alloc_set_opts2(&s, &frame.ch_layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &frame.ch_layout,
                                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
                r < 0)
                return std::unexpected(av_text(r));
            // Ownership is taken before swr_init, so a failed init still frees the context.
            swr_.reset(s);
            if (int r = swr_init(s); r < 0) return std::unexpected(av_text(r));
            format_ = frame.format;
            rate_ = frame.sample_rate;
            av_channel_layout_uninit(&layout_);
            av_channel_layout_copy(&layout_, &frame.ch_layout);
        }
        // Keeps the rate of the first decoded frame, which decode_audio_file prefers to the rate
        // the container declares.
        if (first_rate_ == 0) first_rate_ = frame.sample_rate;
        interleaved_.resize(static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels));
        auto* out = reinterpret_cast<std::uint8_t*>(interleaved_.data());
        // With equal rates on both sides, nb_samples of output room is enough and no resampling
        // tail has to be flushed at the end.
        const int got = swr_convert(swr_.get(), &out, frame.nb_samples, const_cast<const std::uint8_t**>(frame.extended_data),
                                    frame.nb_samples);
        if (got < 0) return std::unexpected(av_text(got));
        for (int i = 0; i < got; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += interleaved_[static_cast<std::size_t>(i * channels + c)];
            mono_.push_back(sum / static_cast<float>(channels));
        }
        return {};
    }

    // Mutable so that the caller can swap the buffer out and release its memory.
    std::vector<float>& mono() { return mono_; }
    int first_rate() const { return first_rate_; }
    // A channel layout can own a custom channel map on the heap, so it needs an explicit uninit.
    ~MonoCollector() { av_channel_layout_uninit(&layout_); }

private:
    std::unique_ptr<SwrContext, SwrFree> swr_;
    int format_ = -1;
    int rate_ = 0;
    int first_rate_ = 0;
    AVChannelLayout layout_{};
    std::vector<float> interleaved_;
    std::vector<float> mono_;
};

// The sinc conversion to 16 kHz, fed in blocks, then 16-bit frames of 320 samples, the last
// one padded with zeros.
std::expected<std::vector<std::int16_t>, std::string> to_16k_frames(const std::vector<float>& mono, int rate) {
    std::vector<float> out;
    if (rate == kTargetRate) {
        out = mono;
    } else {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        std::unique_ptr<soxr, void (*)(soxr_t)> s(soxr_create(rate, kTargetRate, 1, &err, &io, &q, nullptr), soxr_delete);
        if (err) return std::unexpected(std::string(err));
        // Expected output length plus one block of slack, to avoid regrowing: 48000 samples at 48
        // kHz reserve 16000 + 1024.
        out.reserve(static_cast<std::size_t>(static_cast<double>(mono.size()) * kTargetRate / rate) + kResampleBlock);
        // Twice the input block, the size a block needs when 8 kHz is doubled to 16 kHz. Lower
        // source rates just take more passes through the loop in run.
        std::array<float, kResampleBlock * 2> buf;
        // in == nullptr ends the input and drains what the converter still holds.
        auto run = [&](const float* in, std::size_t len) -> std::expected<void, std::string> {
            std::size_t consumed = 0;
            // One soxr_process call may take part of the input or fill the output buffer, so it is
            // repeated with the unread remainder.
            for (;;) {
                std::size_t idone = 0, odone = 0;
                if (soxr_error_t e = soxr_process(s.get(), in ? in + consumed : nullptr, len - consumed, &idone,
                                                  buf.data(), buf.size(), &odone))
                    return std::unexpected(std::string(e));
                out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(odone));
                consumed += idone;
                // A block is done once all of its input is taken; the final flush is done when a
                // call yields no more output.
                if (in ? consumed >= len : odone == 0) return {};
            }
        };
        for (std::size_t at = 0; at < mono.size(); at += kResampleBlock)
            if (auto r = run(mono.data() + at, std::min(kResampleBlock, mono.size() - at)); !r) return std::unexpected(r.error());
        if (auto r = run(nullptr, 0); !r) return std::unexpected(r.error());
    }
    // Rounds up to whole frames, already filled with zeros: 321 samples give 640, 640 stay 640,
    // and empty input stays empty.
    std::vector<std::int16_t> frames((out.size() + kFrame - 1) / kFrame * kFrame, 0);
    std::transform(out.begin(), out.end(), frames.begin(),
                   // A NaN (float sources can hold them) becomes silence rather than an undefined cast.
                   [](float x) {
                       if (std::isnan(x)) return std::int16_t{0};
                       // Clamping comes before the cast because resampling can overshoot full
                       // scale and an out-of-range cast is undefined. The result spans -32767 to
                       // 32767, so -32768 does not occur.
                       return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
                   });
    return frames;
}

}  // namespace

// Demuxes the file, decodes its first usable audio track into a mono signal, converts that to 16
// kHz and attaches a quality verdict. A file that can't be opened gives Kind::Io, a run that
// yields no samples gives Kind::NoAudio, and other failures give Kind::Decode. The FFmpeg objects
// point at each other, so the locals are declared in dependency order and destroyed in reverse:
// decoder, format context, I/O context, descriptor.
std::expected<ImportedAudio, ImportDecodeError> decode_audio_file(const fs::path& path) {
    init_once();
    // A FIFO or a device is refused rather than waited on.
    auto opened = syncsafe::open_regular(path);
    if (!opened)
        return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::Io, syncsafe::open_error_text(opened.error())});
    FileSource source;
    // From here the descriptor is closed by FileSource on every return path.
    source.fd = opened->release();

    auto* io_buf = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!io_buf) return decode_error("out of memory");
    std::unique_ptr<AVIOContext, IoFree> io(avio_alloc_context(io_buf, kIoBuffer, 0, &source, read_source, nullptr, seek_source));
    if (!io) {
        // The buffer passes to the I/O context only when the allocation succeeds, and IoFree does
        // not run for a null pointer.
        av_free(io_buf);
        return decode_error("out of memory");
    }

    AVFormatContext* raw_fmt = avformat_alloc_context();
    if (!raw_fmt) return decode_error("out of memory");
    raw_fmt->pb = io.get();
    // Marks pb as ours, so FFmpeg does not close it together with the format context.
    raw_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw_fmt->io_open = refuse_open;
    // The context frees its option strings itself, so they must come from FFmpeg's allocator and
    // not be literals.
    raw_fmt->format_whitelist = av_strdup(kFormats);
    raw_fmt->protocol_whitelist = av_strdup("none");
    // Only the file's extension serves, as a hint to the probe.
    std::string hint = "input";
    if (const std::string ext = path.extension().string(); !ext.empty()) hint += ext;
    // On failure avformat_open_input frees the context and nulls the pointer, so raw_fmt gets its
    // owner only after success.
    if (int r = avformat_open_input(&raw_fmt, hint.c_str(), nullptr, nullptr); r < 0) return decode_error(av_text(r));
    std::unique_ptr<AVFormatContext, FormatFree> fmt(raw_fmt);
    if (int r = avformat_find_stream_info(fmt.get(), nullptr); r < 0) return decode_error(av_text(r));

    // The first audio stream with a known codec wins. In an MP4 with video as stream 0 and AAC as
    // stream 1, track becomes 1.
    int track = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
            track = static_cast<int>(i);
            break;
        }
    }
    if (track < 0) return decode_error("no audio track");
    const AVCodecParameters* par = fmt->streams[track]->codecpar;
    // Stands in for frames that carry no rate of their own; without a declared rate it falls back
    // to 16 kHz.
    const int declared_rate = par->sample_rate > 0 ? par->sample_rate : kTargetRate;

    if (std::find(kCodecs.begin(), kCodecs.end(), par->codec_id) == kCodecs.end())
        return decode_error(std::string("unsupported codec: ") + avcodec_get_name(par->codec_id));
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return decode_error(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
    std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
    if (!dec) return decode_error("out of memory");
    if (int r = avcodec_parameters_to_context(dec.get(), par); r < 0) return decode_error(av_text(r));
    if (dec->sample_rate <= 0) dec->sample_rate = kTargetRate;  // a raw stream without a rate is taken as 16 kHz
    if (int r = avcodec_open2(dec.get(), codec, nullptr); r < 0) return decode_error(av_text(r));

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return decode_error("out of memory");
    MonoCollector collector;

    // Drains the decoder; malformed data is skipped, anything else ends the import.
    auto drain = [&]() -> std::expected<void, ImportDecodeError> {
        for (;;) {
            const int r = avcodec_receive_frame(dec.get(), frame.get());
            // EAGAIN means the decoder wants another packet, and EOF means it is fully flushed;
            // both end the drain normally.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r == AVERROR_INVALIDDATA) continue;
            if (r < 0) return decode_error(av_text(r));
            if (frame->sample_rate <= 0) frame->sample_rate = declared_rate;
            auto added = collector.add(*frame);
            // The samples are already copied by add, so the frame is released before the error
            // check and can be reused.
            av_frame_unref(frame.get());
            if (!added) return decode_error(added.error());
        }
    };

    for (;;) {
        const int r = av_read_frame(fmt.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) return decode_error(av_text(r));
        // Read before av_packet_unref, which resets the packet's fields, stream_index included.
        const bool ours = packet->stream_index == track;
        const int sent = ours ? avcodec_send_packet(dec.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        // Packets of other tracks and malformed ones are passed over without ending the import.
        if (!ours || sent == AVERROR_INVALIDDATA) continue;
        if (sent < 0 && sent != AVERROR(EAGAIN)) return decode_error(av_text(sent));
        // Emptying the decoder after each packet makes room for the next one.
        if (auto d = drain(); !d) return std::unexpected(d.error());
    }
    // A null packet switches the decoder to flushing, so the frames it held back come out in the
    // last drain.
    avcodec_send_packet(dec.get(), nullptr);
    if (auto d = drain(); !d) return std::unexpected(d.error());

    // Also reached when the track exists but every packet in it was malformed.
    if (collector.mono().empty()) return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::NoAudio, {}});
    // The decoded rate wins over the declared one: HE-AAC declares half the rate it decodes to.
    const int source_rate = collector.first_rate() > 0 ? collector.first_rate() : declared_rate;
    auto samples = to_16k_frames(collector.mono(), source_rate);
    // Swapping with an empty vector releases the capacity, which clear() would keep. It comes
    // before the error check so that both paths drop the float copy.
    std::vector<float>().swap(collector.mono());
    if (!samples) return decode_error(samples.error());

    ImportedAudio out;
    out.samples = std::move(*samples);
    // Gets the source rate because the samples are at 16 kHz by now and no longer show that the
    // source was lower.
    auto verdict = assess_source_quality(out.samples, static_cast<std::uint32_t>(source_rate));
    // A poor verdict is no error: the samples are returned either way.
    out.quality_ok = verdict.quality_ok;
    out.quality_note = std::move(verdict.quality_note);
    // Counts the zero padding, so 16001 decoded samples become 16320 and report 1.02 s.
    out.duration_secs = static_cast<float>(out.samples.size()) / static_cast<float>(kTargetRate);
    return out;
}

}  // namespace recording::import

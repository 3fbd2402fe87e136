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
#include <optional>

#include "logging/log.hpp"
#include "recording/import/import.hpp"
#include "syncsafe/open_input.hpp"
#include "wav/wav_io.hpp"

namespace recording::import {
namespace {

namespace fs = std::filesystem;

constexpr int kIoBuffer = 64 * 1024;
constexpr int kTargetRate = 16000;
// 320 samples are 20 ms at 16 kHz.
constexpr std::size_t kFrame = 320;

// Demuxers for MP4, Ogg, RIFF WAVE and bare MP3, ADTS AAC and FLAC streams.
constexpr const char* kFormats = "mov,mp4,m4a,ogg,wav,mp3,aac,flac";

// The container list alone is not enough, since an accepted container can carry other codecs: Opus
// in Ogg, for example, is refused because it is not listed here.
constexpr std::array kCodecs = {
    AV_CODEC_ID_MP3,       AV_CODEC_ID_AAC,       AV_CODEC_ID_FLAC,      AV_CODEC_ID_VORBIS,    AV_CODEC_ID_ALAC,
    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE,
    AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE,
    AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,
};

// av_strerror writes a generic text even for codes it does not know, so its result need not be
// checked.
std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

std::unexpected<ImportDecodeError> decode_error(std::string detail) {
    return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::Decode, std::move(detail)});
}

// FFmpeg's levels rise as messages matter less, so the first test drops everything milder than a
// warning. Lines are cut at 1023 characters, and their newlines go because each message becomes a
// log entry of its own.
void forward_ffmpeg_log(void*, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_WARNING || !logging::enabled(logging::Level::Debug)) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    std::string_view text(line);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    logging::debug("recording::import", "ffmpeg: {}", text);
}

// The callback belongs to the whole process, so it is set once, even when several imports start at
// the same time.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(forward_ffmpeg_log); });
}

// Owns the descriptor that the two callbacks below reach through the opaque pointer, so it must
// outlive the I/O context.
struct FileSource {
    int fd = -1;
    ~FileSource() {
        if (fd >= 0) ::close(fd);
    }
};

// A short read is fine, as FFmpeg asks again for the rest. The end of the file must be reported as
// AVERROR_EOF rather than 0, and a read interrupted by a signal is simply repeated.
int read_source(void* opaque, std::uint8_t* buf, int size) {
    const int fd = static_cast<FileSource*>(opaque)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<FileSource*>(opaque)->fd;
    // With AVSEEK_SIZE FFmpeg asks for the size of the file and expects the position to stay where
    // it is, so lseek is not used for it.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Only the demuxer's attempt to open the resource fails here; whether the import can go on without
// it is left to the demuxer.
int refuse_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    logging::warn("recording::import", "refused to open {} referenced by an imported file", url ? url : "");
    return AVERROR(EPERM);
}

struct IoFree {
    void operator()(AVIOContext* io) const {
        // FFmpeg may have replaced the buffer passed to avio_alloc_context, so the current one is
        // freed through the context. avio_context_free does not free it.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatFree {
    // Because of AVFMT_FLAG_CUSTOM_IO, closing the input leaves pb alone; IoFree releases it
    // afterwards.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// These FFmpeg functions take the pointer's address to set it to null, which here only touches the
// deleter's own copy.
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

struct SoxrFree {
    void operator()(soxr_t s) const { soxr_delete(s); }
};

// A file whose container states its length (FLAC's stream header, an MP3's Xing frame count, Ogg's
// last page) but that ends well before it was cut short: refused rather than imported in part.
// Lengths guessed from the bitrate and the file's size prove nothing.
bool cut_short(const AVFormatContext& fmt, const AVStream& stream, int source_rate, std::uint64_t decoded) {
    // An unknown duration is AV_NOPTS_VALUE, a negative number, so it also ends here and the file
    // is not held to any length.
    if (stream.duration <= 0 || source_rate <= 0 || fmt.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return false;
    const std::int64_t stated = av_rescale_q(stream.duration, stream.time_base, AVRational{1, source_rate});
    // At 44100 Hz, a stated 300 s is 13230000 samples and the slack 132300, so anything under 297
    // s is refused. For a stated 60 s, 1 % would be 0.6 s, so the slack is the full second, 44100
    // samples.
    const std::int64_t slack = std::max<std::int64_t>(stated / 100, source_rate);  // 1 %, at least a second
    return static_cast<std::int64_t>(decoded) + slack < stated;
}

// Used twice: for the declared rate before a decoder is opened, and for the rate of the first
// decoded frame.
std::unexpected<ImportDecodeError> rate_refused(int rate) {
    return decode_error("sample rate " + std::to_string(rate) + " Hz is below the " + std::to_string(kMinSourceRate) +
                        " Hz minimum");
}

// Decoded frames in; out to the sink, piece by piece: one mono signal (the mean of the channels),
// converted to 16 kHz by the sinc resampler and cut into 16-bit frames of 320 samples, the last
// one padded with zeros. The verdict's sums are taken on the way.
class Converter {
public:
    // Only a reference to the sink is kept, so the sink must outlive the converter. The reserve is
    // enough for good, since pending_ does not grow beyond kBatch.
    explicit Converter(const SampleSink& sink) : sink_(sink) { pending_.reserve(kBatch); }
    // A layout with a custom channel order owns heap memory, which the plain struct would not free
    // by itself.
    ~Converter() { av_channel_layout_uninit(&layout_); }

    std::expected<void, ImportDecodeError> add(AVFrame& frame) {
        // The first frame fixes the source rate, and the resampler is built once for it. For a 16
        // kHz source none is built, and resample() passes the samples straight on.
        if (source_rate_ == 0) {
            if (frame.sample_rate < static_cast<int>(kMinSourceRate)) return rate_refused(frame.sample_rate);
            // The decoded rate wins over the declared one: HE-AAC declares half the rate it decodes to.
            source_rate_ = frame.sample_rate;
            if (source_rate_ != kTargetRate) {
                soxr_error_t err = nullptr;
                const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
                const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
                // One channel is enough, because to_mono() runs before the resampler.
                soxr_.reset(soxr_create(source_rate_, kTargetRate, 1, &err, &io, &q, nullptr));
                if (err) return decode_error(err);
            }
        }
        if (auto m = to_mono(frame); !m) return decode_error(m.error());
        // Counted before resampling and after the channels are merged, which gives the unit that
        // cut_short() compares with the stated length.
        decoded_ += mono_.size();
        return resample(mono_.data(), mono_.size());
    }

    // Drains the resampler and hands on the last, zero-padded frame.
    std::expected<void, ImportDecodeError> finish() {
        if (soxr_)
            if (auto r = resample(nullptr, 0); !r) return r;
        // With 500 samples pending, 500 % 320 is 180, so 140 zeros are added to make 640. Full
        // batches are whole frames already, so padding can only fall at the very end. The
        // converter takes no more input after this.
        if (const std::size_t partial = pending_.size() % kFrame; partial != 0) pending_.resize(pending_.size() + kFrame - partial, 0);
        return hand_on();
    }

    int source_rate() const { return source_rate_; }
    bool decoded_anything() const { return decoded_ > 0; }
    std::uint64_t decoded() const { return decoded_; }  // source samples per channel
    std::uint64_t samples() const { return samples_; }
    const QualityMeter& meter() const { return meter_; }

private:
    static constexpr std::size_t kBatch = 50 * kFrame;  // one second at 16 kHz

    // Leaves one averaged channel in mono_, replacing the previous frame's. Planar floats are
    // summed directly; every other format goes through swr_ to interleaved floats first.
    std::expected<void, std::string> to_mono(AVFrame& frame) {
        const int channels = std::max(1, frame.ch_layout.nb_channels);
        const auto n = static_cast<std::size_t>(std::max(0, frame.nb_samples));
        // Planar floats, what most decoders give, need no conversion: the channels are averaged in place.
        if (frame.format == AV_SAMPLE_FMT_FLTP) {
            mono_.assign(reinterpret_cast<const float*>(frame.extended_data[0]),
                         reinterpret_cast<const float*>(frame.extended_data[0]) + n);
            for (int c = 1; c < channels; ++c) {
                // extended_data lists every channel's plane, whereas data has room for only eight.
                const auto* plane = reinterpret_cast<const float*>(frame.extended_data[c]);
                for (std::size_t i = 0; i < n; ++i) mono_[i] += plane[i];
            }
            if (channels > 1)
                for (float& x : mono_) x /= static_cast<float>(channels);
            return {};
        }
        // The converter is kept from frame to frame and rebuilt only when the format, layout or
        // rate changes. Layout and rate are the same on both sides, so it only changes the sample
        // format; mixing and resampling are done elsewhere in this class.
        if (!swr_ || frame.format != format_ || av_channel_layout_compare(&frame.ch_layout, &layout_) != 0 ||
            frame.sample_rate != rate_) {
            SwrContext* s = nullptr;
            if (int r = swr_alloc_set_opts2(&s, &frame.ch_layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &frame.ch_layout,
                                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
                r < 0)
                return std::unexpected(av_text(r));
            // Ownership is taken before swr_init, so the context is freed if that fails.
            swr_.reset(s);
            if (int r = swr_init(s); r < 0) return std::unexpected(av_text(r));
            format_ = frame.format;
            rate_ = frame.sample_rate;
            av_channel_layout_uninit(&layout_);
            av_channel_layout_copy(&layout_, &frame.ch_layout);
        }
        interleaved_.resize(static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels));
        // Interleaved output counts as a single plane, so one pointer is enough whatever the
        // number of channels.
        auto* out = reinterpret_cast<std::uint8_t*>(interleaved_.data());
        const int got = swr_convert(swr_.get(), &out, frame.nb_samples, const_cast<const std::uint8_t**>(frame.extended_data),
                                    frame.nb_samples);
        if (got < 0) return std::unexpected(av_text(got));
        mono_.resize(static_cast<std::size_t>(got));
        if (channels == 1) {
            std::copy_n(interleaved_.begin(), got, mono_.begin());
            return {};
        }
        for (int i = 0; i < got; ++i) {
            float sum = 0.0f;
            // Samples of one instant lie side by side: in stereo, i = 3 reads positions 6 and 7.
            for (int c = 0; c < channels; ++c) sum += interleaved_[static_cast<std::size_t>(i * channels + c)];
            mono_[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
        }
        return {};
    }

    // in == nullptr ends the input and drains what the resampler still holds.
    std::expected<void, ImportDecodeError> resample(const float* in, std::size_t len) {
        if (!soxr_) return emit(in, len);
        std::size_t consumed = 0;
        // One call may take only part of the input and gives at most 4096 samples. With input, the
        // loop runs until all of it is consumed, and output still held inside comes with a later
        // call. When draining, it runs until a call gives nothing more.
        for (;;) {
            std::size_t idone = 0, odone = 0;
            if (soxr_error_t e = soxr_process(soxr_.get(), in ? in + consumed : nullptr, len - consumed, &idone,
                                              resampled_.data(), resampled_.size(), &odone))
                return decode_error(e);
            if (auto r = emit(resampled_.data(), odone); !r) return r;
            consumed += idone;
            if (in ? consumed >= len : odone == 0) return {};
        }
    }

    // Fills pending_ up to one batch and hands it on as soon as it is full. With 15900 samples
    // pending and 300 arriving, 100 complete the batch and the other 200 start the next.
    std::expected<void, ImportDecodeError> emit(const float* out, std::size_t n) {
        while (n > 0) {
            const std::size_t at = pending_.size(), take = std::min(n, kBatch - at);
            pending_.resize(at + take);
            // A NaN (float sources can hold them) becomes silence rather than an undefined cast.
            std::transform(out, out + take, pending_.begin() + static_cast<std::ptrdiff_t>(at), [](float x) {
                // Decoded floats can exceed full scale, and casting them unclamped would be
                // undefined. 1.0 becomes 32767, -1.0 becomes -32767, and 0.5 gives 16383 after
                // truncation.
                return std::isnan(x) ? std::int16_t{0} : static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
            });
            out += take;
            n -= take;
            if (pending_.size() == kBatch)
                if (auto r = hand_on(); !r) return r;
        }
        return {};
    }

    // Passes whole frames to the meter and the sink: one full batch, or what is left at the end.
    // The buffer is reused straight afterwards, so a sink must copy what it wants to keep. A
    // sink's failure is reported as Kind::Io.
    std::expected<void, ImportDecodeError> hand_on() {
        if (pending_.empty()) return {};
        meter_.add(pending_);
        samples_ += pending_.size();
        auto r = sink_(pending_);
        pending_.clear();
        if (!r) return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::Io, r.error()});
        return {};
    }

    const SampleSink& sink_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    std::unique_ptr<soxr, SoxrFree> soxr_;
    // format_, rate_ and layout_ describe the input swr_ was built for. source_rate_ is separate:
    // it is set by the first frame and then stays.
    int format_ = -1;
    int rate_ = 0;
    int source_rate_ = 0;
    AVChannelLayout layout_{};
    std::vector<float> interleaved_;
    std::vector<float> mono_;
    std::array<float, 4096> resampled_{};
    std::vector<std::int16_t> pending_;
    std::uint64_t decoded_ = 0;
    std::uint64_t samples_ = 0;
    QualityMeter meter_;
};

}  // namespace

// Picks the first audio track, decodes it packet by packet and feeds the frames to a Converter,
// which calls the sink. The sink may already have received audio when an error is returned, so on
// failure the caller must discard what it was given.
std::expected<ImportSummary, ImportDecodeError> decode_audio_stream(const fs::path& path, const SampleSink& sink) {
    init_once();
    // A FIFO or a device is refused rather than waited on.
    auto opened = syncsafe::open_regular(path);
    if (!opened)
        return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::Io, syncsafe::open_error_text(opened.error())});
    // Locals are destroyed in reverse order: the format context goes before the I/O context, and
    // that before the descriptor they read from. Keep these declarations in this order.
    FileSource source;
    source.fd = opened->release();

    // The buffer must come from av_malloc, since FFmpeg may free or replace it with its own
    // allocator.
    auto* io_buf = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!io_buf) return decode_error("out of memory");
    std::unique_ptr<AVIOContext, IoFree> io(avio_alloc_context(io_buf, kIoBuffer, 0, &source, read_source, nullptr, seek_source));
    if (!io) {
        // The context was not created, so the buffer still belongs to this function.
        av_free(io_buf);
        return decode_error("out of memory");
    }

    AVFormatContext* raw_fmt = avformat_alloc_context();
    if (!raw_fmt) return decode_error("out of memory");
    raw_fmt->pb = io.get();
    raw_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw_fmt->io_open = refuse_open;
    // The context frees both lists when it is closed, so it needs copies made by FFmpeg's
    // allocator instead of the literals.
    raw_fmt->format_whitelist = av_strdup(kFormats);
    raw_fmt->protocol_whitelist = av_strdup("none");
    // Only the file's extension serves, as a hint to the probe.
    std::string hint = "input";
    if (const std::string ext = path.extension().string(); !ext.empty()) hint += ext;
    // On failure avformat_open_input frees the context itself, so the unique_ptr takes over only
    // after success. With pb already set, the name is not opened as a file.
    if (int r = avformat_open_input(&raw_fmt, hint.c_str(), nullptr, nullptr); r < 0) return decode_error(av_text(r));
    std::unique_ptr<AVFormatContext, FormatFree> fmt(raw_fmt);
    if (int r = avformat_find_stream_info(fmt.get(), nullptr); r < 0) return decode_error(av_text(r));

    int track = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        // Cover art appears as a video stream and is passed over, as are audio tracks whose codec
        // FFmpeg could not identify.
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
            track = static_cast<int>(i);
            break;
        }
    }
    if (track < 0) return decode_error("no audio track");
    const AVCodecParameters* par = fmt->streams[track]->codecpar;
    // Also stands in for the rate of decoded frames that carry none.
    const int declared_rate = par->sample_rate > 0 ? par->sample_rate : kTargetRate;
    if (declared_rate < static_cast<int>(kMinSourceRate)) return rate_refused(declared_rate);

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
    Converter converter(sink);

    // Drains the decoder; malformed data is skipped, anything else ends the import.
    auto drain = [&]() -> std::expected<void, ImportDecodeError> {
        // A packet can yield several frames or none, so frames are taken until the decoder wants
        // more input (EAGAIN) or has been flushed to its end (EOF).
        for (;;) {
            const int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r == AVERROR_INVALIDDATA) continue;
            if (r < 0) return decode_error(av_text(r));
            // Must come before add(), which would refuse a rate of zero as too low.
            if (frame->sample_rate <= 0) frame->sample_rate = declared_rate;
            auto added = converter.add(*frame);
            av_frame_unref(frame.get());
            if (!added) return std::unexpected(added.error());
        }
    };

    for (;;) {
        const int r = av_read_frame(fmt.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) return decode_error(av_text(r));
        // Noted now because av_packet_unref resets the packet's fields.
        const bool ours = packet->stream_index == track;
        const int sent = ours ? avcodec_send_packet(dec.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (!ours || sent == AVERROR_INVALIDDATA) continue;
        if (sent < 0 && sent != AVERROR(EAGAIN)) return decode_error(av_text(sent));
        // Taking out every finished frame after each packet leaves the decoder room for the next
        // one.
        if (auto d = drain(); !d) return std::unexpected(d.error());
    }
    // A null packet tells the decoder that the input has ended, so that the drain below also gets
    // the frames it was holding back.
    avcodec_send_packet(dec.get(), nullptr);
    if (auto d = drain(); !d) return std::unexpected(d.error());

    // Tested before cut_short(), so that a file without a single decoded sample is reported as
    // having no audio rather than as too short.
    if (!converter.decoded_anything()) return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::NoAudio, {}});
    if (cut_short(*fmt, *fmt->streams[track], converter.source_rate(), converter.decoded()))
        return decode_error("the file ends before its stated length");
    // Left until the length has been accepted, so a file that was cut short is refused before its
    // last samples reach the sink.
    if (auto f = converter.finish(); !f) return std::unexpected(f.error());
    ImportSummary out;
    out.samples = converter.samples();
    // Taken from the samples handed on, so the zero padding counts: 640 samples give 0.04 s.
    out.duration_secs = static_cast<float>(out.samples) / static_cast<float>(kTargetRate);
    // The meter is told the source's rate, not 16 kHz, as a low one is among the problems it
    // reports.
    out.verdict = converter.meter().verdict(static_cast<std::uint32_t>(converter.source_rate()));
    return out;
}

// Keeps the whole recording in memory: an hour is 57.6 million samples, about 115 MB.
std::expected<ImportedAudio, ImportDecodeError> decode_audio_file(const fs::path& path) {
    ImportedAudio out;
    auto summary = decode_audio_stream(path, [&](std::span<const std::int16_t> frames) -> std::expected<void, std::string> {
        out.samples.insert(out.samples.end(), frames.begin(), frames.end());
        return {};
    });
    if (!summary) return std::unexpected(summary.error());
    out.quality_ok = summary->verdict.quality_ok;
    out.quality_note = std::move(summary->verdict.quality_note);
    out.duration_secs = summary->duration_secs;
    return out;
}

std::expected<ImportSummary, ImportDecodeError> decode_audio_to_wav(const fs::path& path, const fs::path& wav) {
    auto output_failure = [](const wav::WavError& e) {
        return std::unexpected(ImportDecodeError{ImportDecodeError::Kind::Output, e.message()});
    };
    auto writer = wav::WavStreamWriter::create(wav, kTargetRate);
    if (!writer) return output_failure(writer.error());
    // decode_audio_stream turns any sink error into Kind::Io, which would blame the source file.
    // The error is kept here so that a failed write can be returned as Kind::Output.
    std::optional<wav::WavError> append_failure;
    auto summary = decode_audio_stream(path, [&](std::span<const std::int16_t> frames) -> std::expected<void, std::string> {
        if (auto r = writer->append(frames); !r) {
            append_failure = r.error();
            return std::unexpected(r.error().message());
        }
        return {};
    });
    if (!summary) return append_failure ? output_failure(*append_failure) : summary;
    // Reached only after a complete decode; a failure in finishing the file fails the import too.
    if (auto r = writer->finish(); !r) return output_failure(r.error());
    return summary;
}

}  // namespace recording::import

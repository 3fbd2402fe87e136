// FFmpeg's decoders, opened with the first imported recording.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "dynload/library.hpp"

namespace {

// The four libraries open separately, yet they work on the same structures: a packet read through
// avformat goes to avcodec, and the frame decoded there goes on to swresample. Their names must
// therefore belong to one matching FFmpeg build, and to the major versions of the headers compiled
// against, because structure layouts and signatures are fixed at compile time. The aliases below
// follow those header versions through the preprocessor, so one forwarder definition agrees with
// the declaration in either case; a mismatch is a compile error and not a bad call at run time.
DYNLOAD_LIBRARY(avcodec, SONAME_AVCODEC)
DYNLOAD_LIBRARY(avformat, SONAME_AVFORMAT)
DYNLOAD_LIBRARY(avutil, SONAME_AVUTIL)
DYNLOAD_LIBRARY(swresample, SONAME_SWRESAMPLE)

using ReadPacket = int (*)(void*, uint8_t*, int);
// FFmpeg 7 made the write callback's buffer and the resampler's arrays and layouts const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WritePacket = int (*)(void*, const uint8_t*, int);
#else
using WritePacket = ReadPacket;
#endif
#if LIBSWRESAMPLE_VERSION_MAJOR >= 5
using SwrLayout = const AVChannelLayout*;
using SwrOut = uint8_t* const*;
using SwrIn = const uint8_t* const*;
#else
using SwrLayout = AVChannelLayout*;
using SwrOut = uint8_t**;
using SwrIn = const uint8_t**;
#endif
using SeekPacket = int64_t (*)(void*, int64_t, int);
using LogCallback = void (*)(void*, int, const char*, va_list);

}  // namespace

// Each function is paired with the library that provides it; a name that cannot be found through
// its library ends the process at the first call. Functions taking a pointer to a pointer, such as
// av_frame_free, get the caller's own address, so FFmpeg can reset the caller's variable after
// freeing. FFmpeg's negative error codes are returned unchanged, but a library that fails to load
// never shows up as such a code, because the process ends first. The log callback is set in
// avutil, whose logging the other FFmpeg libraries use, so setting it once covers them too.
DYNLOAD_FORWARD(avcodec(), AVPacket*, av_packet_alloc, (void), ())
DYNLOAD_FORWARD(avcodec(), void, av_packet_free, (AVPacket * *pkt), (pkt))
DYNLOAD_FORWARD(avcodec(), void, av_packet_unref, (AVPacket * pkt), (pkt))
DYNLOAD_FORWARD(avcodec(), AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
DYNLOAD_FORWARD(avcodec(), const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
DYNLOAD_FORWARD(avcodec(), void, avcodec_free_context, (AVCodecContext * *context), (context))
DYNLOAD_FORWARD(avcodec(), const char*, avcodec_get_name, (enum AVCodecID id), (id))
DYNLOAD_FORWARD(avcodec(), int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options), (context, codec, options))
DYNLOAD_FORWARD(avcodec(), int, avcodec_parameters_to_context, (AVCodecContext * context, const AVCodecParameters* par), (context, par))
DYNLOAD_FORWARD(avcodec(), int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
DYNLOAD_FORWARD(avcodec(), int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* pkt), (context, pkt))

DYNLOAD_FORWARD(avformat(), int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
DYNLOAD_FORWARD(avformat(), AVFormatContext*, avformat_alloc_context, (void), ())
DYNLOAD_FORWARD(avformat(), void, avformat_close_input, (AVFormatContext * *s), (s))
DYNLOAD_FORWARD(avformat(), int, avformat_find_stream_info, (AVFormatContext * s, AVDictionary** options), (s, options))
DYNLOAD_FORWARD(avformat(), int, avformat_open_input, (AVFormatContext * *s, const char* url, const AVInputFormat* format, AVDictionary** options),
                (s, url, format, options))
DYNLOAD_FORWARD(avformat(), AVIOContext*, avio_alloc_context,
                (unsigned char* buffer, int size, int write_flag, void* opaque, ReadPacket read, WritePacket write, SeekPacket seek),
                (buffer, size, write_flag, opaque, read, write, seek))
DYNLOAD_FORWARD(avformat(), void, avio_context_free, (AVIOContext * *s), (s))

DYNLOAD_FORWARD(avutil(), int, av_channel_layout_compare, (const AVChannelLayout* a, const AVChannelLayout* b), (a, b))
DYNLOAD_FORWARD(avutil(), int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
DYNLOAD_FORWARD(avutil(), void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
DYNLOAD_FORWARD(avutil(), AVFrame*, av_frame_alloc, (void), ())
DYNLOAD_FORWARD(avutil(), void, av_frame_free, (AVFrame * *frame), (frame))
DYNLOAD_FORWARD(avutil(), void, av_frame_unref, (AVFrame * frame), (frame))
DYNLOAD_FORWARD(avutil(), void, av_free, (void* ptr), (ptr))
DYNLOAD_FORWARD(avutil(), void, av_freep, (void* ptr), (ptr))
DYNLOAD_FORWARD(avutil(), void, av_log_set_callback, (LogCallback callback), (callback))
DYNLOAD_FORWARD(avutil(), void*, av_malloc, (size_t size), (size))
DYNLOAD_FORWARD(avutil(), int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
DYNLOAD_FORWARD(avutil(), char*, av_strdup, (const char* s), (s))
DYNLOAD_FORWARD(avutil(), int, av_strerror, (int error, char* buffer, size_t size), (error, buffer, size))

DYNLOAD_FORWARD(swresample(), int, swr_alloc_set_opts2,
                (SwrContext * *s, SwrLayout out_layout, enum AVSampleFormat out_format, int out_rate, SwrLayout in_layout,
                 enum AVSampleFormat in_format, int in_rate, int log_offset, void* log_context),
                (s, out_layout, out_format, out_rate, in_layout, in_format, in_rate, log_offset, log_context))
DYNLOAD_FORWARD(swresample(), int, swr_convert, (SwrContext * s, SwrOut out, int out_count, SwrIn in, int in_count),
                (s, out, out_count, in, in_count))
DYNLOAD_FORWARD(swresample(), void, swr_free, (SwrContext * *s), (s))
DYNLOAD_FORWARD(swresample(), int, swr_init, (SwrContext * s), (s))

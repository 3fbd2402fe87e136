/*
 * Judges from the sound whether one track of a chunk repeats the other after a delay, and which
 * track had it first. Both uses decode the chunk's two WAVs, take an offset that maps mic
 * positions to system positions, and correlate the matching slices. One use samples windows across
 * whole chunks and reports the fraction that look like echo; the other judges a single pair of
 * lines and keeps recently decoded chunks in memory. A chunk that cannot be decoded is skipped or
 * leaves the pair undecided. The gap search at the end stands apart and works on time spans alone.
 */
#include "transcript/echo_direction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "syncsafe/confine.hpp"
#include "wav/wav_io.hpp"
#include "xcorr/gcc_phat.hpp"

namespace transcript::echo_direction {
namespace {

constexpr float kQuietRms = 0.003f;
constexpr float kEvidenceRatio = 20.0f;
constexpr float kJudgeRatio = 10.0f;
constexpr float kMinDelayMs = 20.0f;
constexpr float kMaxEvidenceDelayMs = 500.0f;
constexpr std::uint32_t kMaxJudgeSpanMs = 20000;

struct Decoded {
    std::vector<float> mic;
    std::vector<float> sys;
    std::uint32_t rate = 0;
};

// Both tracks as floats at one rate, their paths confined to the session folder; none otherwise.
std::optional<Decoded> decode_chunk(const std::filesystem::path& dir, const ChunkOffset& chunk) {
    const auto mic_path = syncsafe::confined_path(dir, chunk.mic_path);
    const auto sys_path = syncsafe::confined_path(dir, chunk.system_path);
    if (!mic_path || !sys_path) return std::nullopt;
    auto mic = wav::read_wav_f32(*mic_path);
    if (!mic) return std::nullopt;
    auto sys = wav::read_wav_f32(*sys_path);
    if (!sys || sys->sample_rate != mic->sample_rate) return std::nullopt;
    return Decoded{std::move(mic->samples), std::move(sys->samples), mic->sample_rate};
}

// The range must not be empty, as that would divide zero by zero.
float rms(std::span<const float> x) {
    float sum = 0.0f;
    for (float v : x) sum += v * v;
    return std::sqrt(sum / static_cast<float>(x.size()));
}

float lag_ms(std::int64_t lag, std::uint32_t rate) {
    return static_cast<float>(lag) / static_cast<float>(rate) * 1000.0f;
}

}  // namespace

// Returns the samples to add to a mic position to reach the same moment in the system track. The
// result is 0 when a stamp or sample count is absent, or when a stamp, a length or the rate is 0.
std::int64_t capture_stamp_offset(const ChunkOffset& chunk, std::uint64_t mic_len_u, std::uint64_t sys_len_u,
                                  std::uint32_t rate) {
    if (!chunk.mic_host_ns || !chunk.system_host_ns || !chunk.mic_samples || !chunk.system_samples) return 0;
    if (mic_len_u == 0 || sys_len_u == 0 || rate == 0 || *chunk.mic_host_ns == 0 || *chunk.system_host_ns == 0) return 0;
    using i128 = __int128;
    // Nanosecond stamps multiplied by a sample rate can pass 64 bits, and the differences can be
    // negative, so the arithmetic is signed and 128 bits wide.
    const i128 mic_len = mic_len_u, sys_len = sys_len_u, r = rate;
    const i128 drift = sys_len - mic_len;
    const i128 sys_lead = std::max<i128>(sys_len - static_cast<i128>(*chunk.system_samples), 0);
    const i128 mic_lead = std::max<i128>(mic_len - static_cast<i128>(*chunk.mic_samples), 0);
    const i128 host_ns = static_cast<i128>(*chunk.mic_host_ns) - static_cast<i128>(*chunk.system_host_ns);
    // Samples in a file beyond its stated count are taken as lying before the stamp. Without such
    // a lead, a mic stamp 2.5 s after the system's gives 40000 at 16000 Hz.
    const i128 stamp = sys_lead + r * host_ns / 1000000000 - mic_lead;  // truncated toward zero
    auto abs = [](i128 v) { return v < 0 ? -v : v; };
    i128 candidate = drift;
    // The length difference, which lines the tracks up at their ends, stands unless it exceeds 30
    // s and is also over a tenth of a second away from the stamps. With 60 s of mic and 100 s of
    // system at 16000 Hz it is 640000, so a stamp offset of 40000 replaces it.
    if (abs(drift - stamp) > r / 10 && abs(drift) > 30 * r) candidate = abs(stamp) <= 30 * r ? stamp : 0;
    // An offset over 120 s, or one as long as the shorter track, is given up and the tracks are
    // lined up at their starts.
    if (abs(candidate) <= 120 * r && abs(candidate) < std::min(mic_len, sys_len)) return static_cast<std::int64_t>(candidate);
    return 0;
}

EchoEvidence echo_evidence(const std::filesystem::path& session_dir, const std::vector<ChunkOffset>& chunks,
                           std::uint32_t max_windows) {
    std::uint64_t windows = 0;
    std::uint64_t hits = 0;
    for (const auto& chunk : chunks) {
        const auto audio = decode_chunk(session_dir, chunk);
        if (!audio) continue;
        const std::uint64_t r = audio->rate;
        const std::int64_t offset = capture_stamp_offset(chunk, audio->mic.size(), audio->sys.size(), audio->rate);
        const std::uint64_t sys_len = audio->sys.size();
        const std::uint64_t common = std::min<std::uint64_t>(audio->mic.size(), sys_len);
        const std::uint64_t t = 6 * r;
        // Windows last six seconds and do not overlap; in a long chunk they spread out. For 600 s
        // and a maximum of 10, they start 60 s apart.
        const std::uint64_t step = std::max<std::uint64_t>(t, common / std::max<std::uint32_t>(max_windows, 1));
        // A rate of 0 would make the windows empty and could make the step 0, so the loop below
        // would not end.
        if (t == 0) continue;
        for (std::uint64_t w = 0; w + t <= common; w += step) {
            const std::int64_t shifted = static_cast<std::int64_t>(w) + offset;
            const std::uint64_t s = static_cast<std::uint64_t>(std::clamp<std::int64_t>(shifted, 0, static_cast<std::int64_t>(sys_len)));
            if (s + t > sys_len) continue;
            const std::span<const float> mic(audio->mic.data() + w, t);
            const std::span<const float> sys(audio->sys.data() + s, t);
            // Quiet windows stay out of the total, while a loud window without a clear peak is
            // counted below and lowers the fraction.
            if (rms(mic) < kQuietRms || rms(sys) < kQuietRms) continue;
            const auto peak = xcorr::gcc_phat(sys, mic, 3 * r);
            ++windows;
            if (!peak || peak->peak_ratio < kEvidenceRatio) continue;
            // The sign is dropped, so an echo in either direction is a hit if its delay is from 20
            // to 500 ms.
            const float ms = std::abs(lag_ms(peak->lag, audio->rate));
            if (ms >= kMinDelayMs && ms <= kMaxEvidenceDelayMs) ++hits;
        }
    }
    EchoEvidence out;
    out.windows = static_cast<float>(windows);
    out.fraction = windows == 0 ? 0.0f : static_cast<float>(hits) / static_cast<float>(windows);
    return out;
}

DirectionCache::DirectionCache(std::filesystem::path session_dir, std::vector<ChunkOffset> chunks)
    : session_dir_(std::move(session_dir)), chunks_(std::move(chunks)) {}

// A hit moves to the front, which leaves the least recently used chunk at the back for eviction.
// Failed decodes are remembered by chunk index and not tried again. The returned pointer holds
// until its entry is evicted, so use it before asking for other chunks.
const DirectionCache::ChunkAudio* DirectionCache::audio_of(const ChunkOffset& chunk) {
    if (unavailable_.contains(chunk.chunk_index)) return nullptr;
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
        if (it->first != chunk.chunk_index) continue;
        recent_.splice(recent_.begin(), recent_, it);
        return &recent_.front().second;
    }
    ++decodes_;
    auto decoded = decode_chunk(session_dir_, chunk);
    if (!decoded) {
        unavailable_.emplace(chunk.chunk_index, true);
        return nullptr;
    }
    // This must come before the samples are moved into the cache, because it needs their lengths.
    const std::int64_t offset = capture_stamp_offset(chunk, decoded->mic.size(), decoded->sys.size(), decoded->rate);
    if (recent_.size() == kKeptChunks) recent_.pop_back();
    recent_.emplace_front(chunk.chunk_index, ChunkAudio{std::move(decoded->mic), std::move(decoded->sys), decoded->rate, offset});
    return &recent_.front().second;
}

PairVerdict DirectionCache::judge_pair(const LiveLine& mic_line, const LiveLine& system_line) {
    const std::uint32_t start = std::min(mic_line.start_ms, system_line.start_ms);
    const ChunkOffset* chunk = nullptr;
    // The last chunk in list order that starts at or before the pair wins, so the list has to be
    // in order of start time.
    for (const auto& c : chunks_)
        if (c.start_offset_ms <= start) chunk = &c;
    if (!chunk) return PairVerdict::Undecided;
    const ChunkAudio* audio = audio_of(*chunk);
    if (!audio) return PairVerdict::Undecided;

    const std::uint32_t end = std::max(mic_line.end_ms, system_line.end_ms);
    const std::uint64_t span = std::min<std::uint32_t>(end > start ? end - start : 0, kMaxJudgeSpanMs);
    const std::uint64_t r = audio->rate;
    // For a chunk starting at 60000 and lines covering 61000 to 64000 at 16000 Hz, c0 is 16000 and
    // c1 is 64000; an offset of 800 makes the system slice 16800 to 64800.
    const std::int64_t c0 = static_cast<std::int64_t>((start - chunk->start_offset_ms) * r / 1000);
    const std::int64_t c1 = c0 + static_cast<std::int64_t>(r * span / 1000);
    const auto mic_len = static_cast<std::int64_t>(audio->mic.size());
    const auto sys_len = static_cast<std::int64_t>(audio->sys.size());
    const std::int64_t s0 = std::clamp<std::int64_t>(c0 + audio->offset, 0, sys_len);
    const std::int64_t s1 = std::clamp<std::int64_t>(c1 + audio->offset, 0, sys_len);
    const std::int64_t m0 = std::min(c0, mic_len);
    const std::int64_t m1 = std::min(c1, mic_len);
    if (s1 <= s0 || m1 <= m0) return PairVerdict::Undecided;
    const auto peak = xcorr::gcc_phat(std::span<const float>(audio->sys.data() + s0, static_cast<std::size_t>(s1 - s0)),
                                      std::span<const float>(audio->mic.data() + m0, static_cast<std::size_t>(m1 - m0)),
                                      3 * r);
    if (!peak || peak->peak_ratio < kJudgeRatio) return PairVerdict::Undecided;
    const float ms = lag_ms(peak->lag, audio->rate);
    // A positive lag means the mic had the sound first. Lags of up to 20 ms either way are too
    // small to name a direction.
    if (ms > kMinDelayMs) return PairVerdict::MicFirst;
    if (ms < -kMinDelayMs) return PairVerdict::SystemFirst;
    return PairVerdict::Undecided;
}

// With a total of 10000, a bridge of 500 and spans 0-3000, 3400-5000 and 7000-8000, the gaps are
// 5000-7000 and 8000-10000; the 400 ms pause is bridged. A pause exactly as long as the bridge is
// not a gap either.
std::vector<CoverageGap> coverage_gaps(std::vector<std::pair<std::uint32_t, std::uint32_t>> spans, std::uint32_t total_ms,
                                       std::uint32_t bridge_ms) {
    std::vector<CoverageGap> gaps;
    if (total_ms == 0) return gaps;
    std::erase_if(spans, [](const auto& s) { return s.first >= s.second; });
    std::stable_sort(spans.begin(), spans.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::uint32_t cursor = 0;
    for (const auto& [start, end] : spans) {
        const std::uint64_t bridged = std::min<std::uint64_t>(std::uint64_t{cursor} + bridge_ms, UINT32_MAX);
        if (bridged < start) gaps.push_back({cursor, start});
        // Taking the maximum keeps a span nested in an earlier one from moving the cursor back.
        cursor = std::max(cursor, end);
    }
    if (total_ms > cursor && total_ms - cursor > bridge_ms) gaps.push_back({cursor, total_ms});
    return gaps;
}

}  // namespace transcript::echo_direction

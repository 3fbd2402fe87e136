/*
 * Works out who speaks in each transcript segment of one side of a session, the microphone or the
 * other. run_diarization joins the side's chunk files into one stream, lets the pipeline find
 * speaker turns in it, and maps the turns back to segments through the chunk offsets. It then
 * merges clusters whose voices are alike and, if a smaller speaker count is expected, merges
 * further. Clusters are held as a list parallel to the segments, so its order and length must not
 * change between steps. needs_diarization tells whether a stored transcript still lacks speakers.
 */
#include "app_core/commands/voiceprints/runner.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "app_core/model_families.hpp"
#include "app_core/model_places.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "voiceprints/audio_input.hpp"
#include "voiceprints/clustering.hpp"
#include "voiceprints/model.hpp"
#include "side_audio.hpp"
#include "wav/wav_io.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view kLogTarget = "app_core::commands::voiceprints";
constexpr std::uint32_t SAMPLE_RATE = 16000;
constexpr std::uint32_t MIN_PIECE_MS = 200;
constexpr std::uint32_t VOICE_BUDGET_MS = 30000;
constexpr std::size_t MIN_VOICE_SAMPLES = 8000;
constexpr float MERGE_THRESHOLD = 0.55f;

using Clusters = std::vector<std::optional<std::uint32_t>>;

// r.chunk is a position in chunks, not the chunk_index that ties a chunk to its manifest entry.
// Nothing is range-checked here, so the refs must have been made from the same chunks.
const records::Segment& segment_at(std::span<const records::ChunkTranscript> chunks, const SegmentRef& r) {
    return chunks[r.chunk].tracks[r.track].segments[r.segment];
}

// Cluster 0 is a real cluster, so an empty optional, not 0, says that nothing is assigned.
std::optional<std::uint32_t> highest(const Clusters& cluster_of) {
    std::optional<std::uint32_t> top;
    for (const auto& c : cluster_of)
        if (c && (!top || *c > *top)) top = c;
    return top;
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += a[i] * b[i];
    return sum;
}

// Changes the targets, not the keys, so chained merges collapse: after 3 to 2 and then 2 to 0,
// both 2 and 3 point at 0.
void rename(Renaming& table, std::uint32_t from, std::uint32_t to) {
    for (auto& [cluster, value] : table)
        if (value == from) value = to;
}

Renaming identity(const std::vector<MergeEntry>& entries) {
    Renaming table;
    for (const auto& e : entries) table[e.cluster] = e.cluster;
    return table;
}

// Remembers where a piece of speech lies rather than its samples; only the picked pieces are read
// a second time, so the full audio of a long cluster isn't held in memory.
struct SpeechCandidate {
    fs::path wav;
    std::uint32_t start_ms = 0, duration_ms = 0;
    SampleCandidate measure;
};

// Up to 30 s of the members' best voiced speech, embedded; none under half a second or on failure.
std::optional<std::vector<float>> cluster_voice(const RefineInputs& in, const std::vector<std::size_t>& members) {
    std::vector<SpeechCandidate> candidates;
    for (std::size_t m : members) {
        const auto& ref = in.segments[m];
        const auto& segment = segment_at(in.chunks, ref);
        // The times are unsigned, so an end before the start would wrap to a huge duration; it
        // counts as 0 and the piece is dropped.
        const std::uint32_t duration = segment.end_ms > segment.start_ms ? segment.end_ms - segment.start_ms : 0;
        if (duration < MIN_PIECE_MS) continue;
        const auto* entry = detail::manifest_chunk(in.manifest_chunks, in.chunks[ref.chunk].chunk_index);
        if (!entry) continue;
        const auto wav = detail::side_wav(*entry, in.session_dir, in.mic);
        if (!wav || !detail::is_regular_file(*wav)) continue;
        const auto voiced = read_voiced(*wav, segment.start_ms, duration);
        if (!voiced) continue;
        // Measured on the voiced samples, where 8000 make 500 ms, so a long segment with little
        // speech can still fall under the minimum.
        const auto speech_ms = static_cast<std::uint32_t>(voiced->samples.size() * 1000 / SAMPLE_RATE);
        if (speech_ms < MIN_PIECE_MS) continue;
        candidates.push_back({*wav, segment.start_ms, duration, {voiced->loudness, speech_ms}});
    }
    std::vector<SampleCandidate> measures;
    // Built in the same order as candidates, so pick.index fits both lists.
    for (const auto& c : candidates) measures.push_back(c.measure);
    std::vector<std::int16_t> signal;
    for (const auto& pick : pick_sample_segments(measures, VOICE_BUDGET_MS)) {
        const auto& c = candidates[pick.index];
        const auto voiced = read_voiced(c.wav, c.start_ms, c.duration_ms);
        if (!voiced) continue;
        // 16 samples per millisecond: a pick of 250 ms takes 4000 samples, or fewer if the piece
        // holds less.
        const std::size_t n = std::min(voiced->samples.size(), std::size_t{pick.ms} * 16);
        signal.insert(signal.end(), voiced->samples.begin(), voiced->samples.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (signal.size() < MIN_VOICE_SAMPLES) return std::nullopt;
    auto embedding = ::voiceprints::encode_pcm(in.model, signal);
    if (!embedding) return std::nullopt;
    return std::move(*embedding);
}

// How much silence a lost chunk file may stand for: what the chunk's other files that still read hold
// (their headers, bounded by their sizes) and where its last transcript segment ends. The manifest's
// duration alone is no bound: a damaged one would have the padding fill memory.
std::uint64_t chunk_extent_samples(const records::ChunkTranscript& chunk, const records::ChunkManifest& entry, const fs::path& dir) {
    std::uint64_t samples = 0;
    std::vector<std::string_view> files{entry.mic_wav_relative, entry.system_wav_relative};
    if (entry.mic_aec_wav_relative) files.push_back(*entry.mic_aec_wav_relative);
    for (const auto relative : files) {
        const auto path = detail::confined(dir, relative);
        if (!path) continue;
        auto reader = wav::WavReader::open(*path);
        if (!reader) continue;
        const auto& h = reader->header();
        // One sample across all channels: stereo at 16 bits is 4 bytes, so 8000 data bytes are
        // 2000 frames. A header with no channels or under 8 bits gives 0 and is skipped before the
        // division.
        const std::uint64_t frame_bytes = std::uint64_t{h.channels} * (h.bits_per_sample / 8);
        std::error_code ec;
        const std::uint64_t size = fs::file_size(*path, ec);
        if (frame_bytes == 0 || ec) continue;
        samples = std::max(samples, std::min(h.data_bytes, size) / frame_bytes);
    }
    // Widened to 64 bits before the multiplication, which could overflow 32 bits for late
    // segments: an end of 1500 ms gives 24000 samples.
    for (const auto& track : chunk.tracks)
        for (const auto& segment : track.segments) samples = std::max<std::uint64_t>(samples, std::uint64_t{segment.end_ms} * SAMPLE_RATE / 1000);
    return samples;
}

}  // namespace

// A gap takes the cluster before it; a gap at the start takes the first one found. [-, 1, -, 2, -]
// becomes [1, 1, 1, 2, 2], and a list with no cluster stays as it is.
void fill_from_neighbours(Clusters& cluster_of) {
    std::optional<std::uint32_t> last;
    for (auto& c : cluster_of) {
        if (c)
            last = c;
        else if (last)
            c = last;
    }
    const auto first = std::ranges::find_if(cluster_of, [](const auto& c) { return c.has_value(); });
    if (first == cluster_of.end()) return;
    const auto value = *first;
    std::fill(cluster_of.begin(), first, value);
}

// Greedy: each round joins the single best pair at or above the threshold and scores again,
// because the joined vector differs from both parts. Each round drops one entry, so the loop ends.
// The earlier entry of the pair keeps its number.
Renaming merge_alike(std::vector<MergeEntry> entries, float threshold) {
    Renaming table = identity(entries);
    for (;;) {
        std::optional<std::pair<std::size_t, std::size_t>> best;
        float best_score = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (std::size_t j = i + 1; j < entries.size(); ++j) {
                if (entries[i].vector.empty() || entries[i].vector.size() != entries[j].vector.size()) continue;
                const float s = dot(entries[i].vector, entries[j].vector);
                if (s >= threshold && (!best || s > best_score)) {
                    best = {i, j};
                    best_score = s;
                }
            }
        if (!best) return table;
        auto& a = entries[best->first];
        const auto& b = entries[best->second];
        a.vector.resize(std::min(a.vector.size(), b.vector.size()));
        // A plain mean, however many segments stand behind either side, and not scaled back: two
        // unit vectors with dot product 0.6 give one of length about 0.89.
        for (std::size_t k = 0; k < a.vector.size(); ++k) a.vector[k] = (a.vector[k] + b.vector[k]) * 0.5f;
        rename(table, b.cluster, a.cluster);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(best->second));
    }
}

// Joins the closest pair until n entries remain, however unlike the two are. With n at 0 it stops
// at one entry, as a merge needs two.
Renaming merge_down_to(std::vector<MergeEntry> entries, std::uint64_t n) {
    Renaming table = identity(entries);
    while (entries.size() > n && entries.size() >= 2) {
        std::pair<std::size_t, std::size_t> best{0, 1};
        float best_score = 0;
        bool first = true;
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (std::size_t j = i + 1; j < entries.size(); ++j) {
                const float s =
                    entries[i].vector.size() == entries[j].vector.size() ? dot(entries[i].vector, entries[j].vector) : 0.0f;
                if (first || s > best_score) {
                    best = {i, j};
                    best_score = s;
                    first = false;
                }
            }
        auto& a = entries[best.first];
        const auto& b = entries[best.second];
        const float ca = static_cast<float>(a.count), cb = static_cast<float>(b.count);
        a.vector.resize(std::min(a.vector.size(), b.vector.size()));
        // Weighted by count, so a big cluster isn't dragged far by a small one: 0.4 from 3
        // segments and 0.8 from 1 give 0.5. The two counts must not both be 0.
        for (std::size_t k = 0; k < a.vector.size(); ++k) a.vector[k] = (a.vector[k] * ca + b.vector[k] * cb) / (ca + cb);
        a.count += b.count;
        rename(table, b.cluster, a.cluster);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(best.second));
    }
    return table;
}

// Numbers the final clusters 0, 1, 2 in order of first appearance, which leaves no holes. With [4,
// -, 7, 4] and a renaming of 7 to 2 the result is [0, -, 1, 0]; clusters without a row in the
// renaming count as themselves.
std::vector<std::optional<std::uint32_t>> renumber_clusters(std::span<const std::optional<std::uint32_t>> cluster_of,
                                                            const Renaming& renaming) {
    std::unordered_map<std::uint32_t, std::uint32_t> final_number;
    std::vector<std::optional<std::uint32_t>> out(cluster_of.size());
    for (std::size_t i = 0; i < cluster_of.size(); ++i) {
        if (!cluster_of[i]) continue;
        const auto row = renaming.find(*cluster_of[i]);
        const std::uint32_t c = row == renaming.end() ? *cluster_of[i] : row->second;
        out[i] = final_number.try_emplace(c, static_cast<std::uint32_t>(final_number.size())).first->second;
    }
    return out;
}

SideAudio side_audio(std::span<const records::ChunkTranscript> chunks, std::span<const records::ChunkManifest> manifest_chunks,
                     const fs::path& dir, bool mic) {
    SideAudio out;
    out.offsets_s.assign(chunks.size(), 0.0);
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        // Noted before the chunk adds its audio, and also for chunks that add none: after 480000
        // samples the next chunk starts at 30.0 s.
        out.offsets_s[c] = static_cast<double>(out.samples.size()) / SAMPLE_RATE;
        const auto* entry = detail::manifest_chunk(manifest_chunks, chunks[c].chunk_index);
        if (!entry) continue;
        std::string failure = "path leaves the session folder";
        if (const auto path = detail::side_wav(*entry, dir, mic)) {
            auto wav = wav::read_wav_f32(*path);
            if (wav) {
                out.samples.insert(out.samples.end(), wav->samples.begin(), wav->samples.end());
                continue;
            }
            failure = wav.error().message();
        }
        if (entry->duration_seconds) {
            // Saturates instead of overflowing on a huge stated duration; the min below then
            // leaves the extent as the limit.
            const std::uint64_t stated = *entry->duration_seconds > UINT64_MAX / SAMPLE_RATE ? UINT64_MAX : *entry->duration_seconds * SAMPLE_RATE;
            const std::uint64_t padding = std::min(stated, chunk_extent_samples(chunks[c], *entry, dir));
            logging::warn(kLogTarget, "voxseg: chunk {} wav unreadable ({}); padding {}s of silence", entry->index, failure,
                          padding / SAMPLE_RATE);
            out.samples.resize(out.samples.size() + padding, 0.0f);
        } else {
            logging::warn(kLogTarget, "voxseg: chunk {} wav unreadable ({}); skipping (duration unknown)", entry->index, failure);
        }
    }
    return out;
}

// Gives each segment the speaker whose turn overlaps it longest. Without turns nothing is set;
// otherwise segments that no turn touches take a neighbour's cluster.
std::vector<std::optional<std::uint32_t>> assign_turns(std::span<const records::ChunkTranscript> chunks,
                                                       std::span<const SegmentRef> segments, std::span<const double> offsets_s,
                                                       std::span<const voxseg::segment::SpeakerSegment> turns) {
    Clusters cluster_of(segments.size());
    if (turns.empty()) return cluster_of;
    std::unordered_map<std::string, std::uint32_t> labels;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& ref = segments[i];
        const auto& segment = segment_at(chunks, ref);
        // Segment times count from the chunk's start, turn times from the start of the joined
        // audio: 1500 ms in a chunk at 30.0 s is 31.5 s.
        const double start = segment.start_ms / 1000.0 + offsets_s[ref.chunk];
        const double end = segment.end_ms / 1000.0 + offsets_s[ref.chunk];
        const voxseg::segment::SpeakerSegment* chosen = nullptr;
        double best = 0;
        for (const auto& turn : turns) {
            // Negative when the two lie apart, so such a turn isn't chosen. A segment from 31.5 to
            // 33.5 overlaps a turn from 30.0 to 32.0 by 0.5 and one from 32.0 to 40.0 by 1.5, so
            // the second wins.
            const double overlap = std::min(end, turn.end) - std::max(start, turn.start);
            if (overlap > best) {
                best = overlap;
                chosen = &turn;
            }
        }
        // Speakers are numbered as they first win a segment, so the numbers run from 0 without
        // holes, and a speaker who wins none gets no number.
        if (chosen) cluster_of[i] = labels.try_emplace(chosen->speaker, static_cast<std::uint32_t>(labels.size())).first->second;
    }
    fill_from_neighbours(cluster_of);
    return cluster_of;
}

// Joins clusters whose voices score as alike. A cluster with too little usable speech has no entry
// and so stays apart from the others; with fewer than two voices there is nothing to compare.
std::vector<std::optional<std::uint32_t>> merge_cluster_centroids(const RefineInputs& in, Clusters cluster_of) {
    std::map<std::uint32_t, std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < cluster_of.size() && i < in.segments.size(); ++i)
        if (cluster_of[i]) members[*cluster_of[i]].push_back(i);
    std::vector<MergeEntry> entries;
    for (const auto& [cluster, positions] : members)
        if (auto voice = cluster_voice(in, positions)) entries.push_back({cluster, std::move(*voice), 1});
    if (entries.size() < 2) return cluster_of;
    return renumber_clusters(cluster_of, merge_alike(std::move(entries), MERGE_THRESHOLD));
}

// Averages the segment embeddings of each cluster and merges the averages down to n. Clusters
// without a usable embedding aren't merged, so n limits only those that have one.
std::vector<std::optional<std::uint32_t>> reduce_cluster_count(const RefineInputs& in, Clusters cluster_of, std::uint64_t n) {
    const auto embedded = segment_embeddings(in.model, in.chunks, in.manifest_chunks, in.session_dir, in.mic);
    if (embedded.embeddings.empty()) return cluster_of;
    std::map<std::uint32_t, MergeEntry> sums;
    for (const auto& e : embedded.embeddings) {
        if (e.ref >= in.segments.size() || e.ref >= cluster_of.size() || !cluster_of[e.ref]) continue;
        const std::uint32_t cluster = *cluster_of[e.ref];
        auto [it, fresh] = sums.try_emplace(cluster, MergeEntry{cluster, std::vector<float>(e.embedding.size(), 0.0f), 0});
        auto& sum = it->second;
        sum.vector.resize(std::min(sum.vector.size(), e.embedding.size()));
        for (std::size_t k = 0; k < sum.vector.size(); ++k) sum.vector[k] += e.embedding[k];
        ++sum.count;
    }
    std::vector<MergeEntry> entries;
    for (auto& [cluster, sum] : sums) {
        for (auto& v : sum.vector) v /= static_cast<float>(sum.count);
        entries.push_back(std::move(sum));
    }
    return renumber_clusters(cluster_of, merge_down_to(std::move(entries), n));
}

// Errors come only from the pipeline; no segments or no audio is an ordinary result with nothing
// assigned.
std::expected<SideClusters, AppError> run_diarization(std::span<const records::ChunkTranscript> chunks,
                                                      std::span<const records::ChunkManifest> manifest_chunks,
                                                      const fs::path& session_dir, bool mic, std::optional<std::uint64_t> expected,
                                                      const onnxrt::Session& model) {
    SideClusters out;
    out.segments = segment_refs(chunks, mic);
    if (out.segments.empty()) return out;
    out.cluster_of.assign(out.segments.size(), std::nullopt);

    SideAudio audio = side_audio(chunks, manifest_chunks, session_dir, mic);
    if (audio.samples.empty()) return out;
    // The session folder is <profile>/sessions/<id>: the pipeline's files are looked for from that profile.
    const auto pipeline_dir = app_core::models::voxseg_dir(session_dir.parent_path().parent_path());
    auto turns = pipeline_dir ? ::voiceprints::diarize_with_pipeline_at(audio.samples, *pipeline_dir)
                              : ::voiceprints::diarize_with_pipeline(audio.samples);
    audio.samples = {};
    if (!turns) {
        std::string text = "voxseg diarize: " + turns.error();
        // No place holds the pipeline's files: the script fetches what can be fetched of them.
        if (!pipeline_dir) text += "; install them with " + app_core::models::script_path("download-diarization");
        return std::unexpected(AppError::config(text));
    }
    out.cluster_of = assign_turns(chunks, out.segments, audio.offsets_s, *turns);

    const RefineInputs in{out.segments, chunks, manifest_chunks, session_dir, mic, model};
    if (auto top = highest(out.cluster_of); top && *top >= 1) out.cluster_of = merge_cluster_centroids(in, std::move(out.cluster_of));
    // An expected count can lower the number of clusters but not raise it: 2 expected with a
    // highest number of 2 means three clusters, so a reduction follows.
    if (expected && *expected >= 1)
        if (auto top = highest(out.cluster_of); top && *expected < std::uint64_t{*top} + 1)
            out.cluster_of = reduce_cluster_count(in, std::move(out.cluster_of), *expected);
    const auto top = highest(out.cluster_of);
    // Holds because the numbers have no gaps, whichever of the steps above ran.
    out.cluster_count = top ? *top + 1 : 0;
    return out;
}

// True only for a readable transcript that has segments and no speaker id on any of them. An
// absent, unreadable or empty one gives false, as there is nothing to label.
bool needs_diarization(const fs::path& profile, std::string_view session_id) {
    const auto file = sessions::find_transcript_file(paths::session_dir(profile, session_id));
    if (!file) return false;
    auto bytes = syncsafe::read_own_file(*file);
    if (!bytes) return false;
    auto transcript = records::SessionTranscript::deserialize(*bytes);
    if (!transcript) return false;
    bool seen = false;
    for (const auto& chunk : transcript->chunks)
        for (const auto& track : chunk.tracks)
            for (const auto& segment : track.segments) {
                if (segment.speaker_id) return false;
                seen = true;
            }
    return seen;
}

}  // namespace app_core::commands::voiceprints

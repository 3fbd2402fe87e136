#pragma once
// A session folder written by a test: manifest.json, chunk WAVs of tone "speakers" gated like
// syllables, and transcript.json with segments at known times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "records/manifest.hpp"
#include "records/transcript.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/markdown.hpp"
#include "wav/wav_io.hpp"

namespace app_core_test {

inline constexpr double SPEAKER_HZ[] = {400.0, 900.0, 1500.0};

// Speaker k (a tone) talking from begin_ms to end_ms: 220 ms syllables with 30 ms gaps. With `ramp_ms`
// each syllable fades in and out over that time instead of starting and stopping with a click.
inline void speak(std::vector<std::int16_t>& pcm, int k, std::uint32_t begin_ms, std::uint32_t end_ms, double amplitude = 8000.0,
                  std::uint32_t ramp_ms = 0) {
    constexpr std::size_t SYLLABLE = 3520, PERIOD = 4000;
    const std::size_t end = std::min<std::size_t>(pcm.size(), std::size_t{end_ms} * 16), ramp = std::size_t{ramp_ms} * 16;
    for (std::size_t i = std::size_t{begin_ms} * 16; i < end; ++i) {
        const std::size_t at = (i - begin_ms * 16) % PERIOD;
        if (at >= SYLLABLE) continue;
        const std::size_t edge = std::min(at, SYLLABLE - 1 - at);
        const double gain = edge < ramp ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / static_cast<double>(ramp)) : 1.0;
        pcm[i] = static_cast<std::int16_t>(
            std::lround(gain * amplitude * std::sin(2 * std::numbers::pi * SPEAKER_HZ[k] * static_cast<double>(i) / 16000.0)));
    }
}

inline records::Segment segment(std::uint32_t start, std::uint32_t end, std::string text = "words",
                                std::optional<std::uint32_t> speaker = std::nullopt) {
    records::Segment s;
    s.start_ms = start;
    s.end_ms = end;
    s.text = std::move(text);
    s.speaker_id = speaker;
    return s;
}

class SessionWriter {
public:
    explicit SessionWriter(std::filesystem::path dir, std::string id = "s1") : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        manifest.session_id = id;
        manifest.created_at_unix_seconds = 1'700'000'000;
        manifest.single_local_speaker = false;
        transcript.session_id = id;
    }

    // One chunk of `seconds` with the two tracks' audio (empty: no file written).
    void add_chunk(std::uint32_t index, std::int64_t offset_s, const std::vector<std::int16_t>& mic,
                   const std::vector<std::int16_t>& system, std::optional<std::uint64_t> duration_s = std::nullopt) {
        records::ChunkManifest c;
        c.index = index;
        c.started_at_unix_seconds = manifest.created_at_unix_seconds + offset_s;
        c.duration_seconds = duration_s;
        const std::string folder = "chunks/" + std::string(4 - std::min<std::size_t>(4, std::to_string(index).size()), '0') +
                                   std::to_string(index);
        std::filesystem::create_directories(dir_ / folder);
        c.mic_wav_relative = folder + "/mic.wav";
        c.system_wav_relative = folder + "/system.wav";
        if (!mic.empty()) {
            EXPECT_TRUE(wav::write_wav_i16(dir_ / std::string(c.mic_wav_relative), mic, 16000));
        }
        if (!system.empty()) {
            EXPECT_TRUE(wav::write_wav_i16(dir_ / std::string(c.system_wav_relative), system, 16000));
        }
        manifest.chunks.push_back(c);
    }

    // The track, added when missing. Adding a track or chunk moves the others: take references after.
    records::TrackTranscript& track(std::uint32_t chunk_index, records::TrackKind kind) {
        records::ChunkTranscript* chunk = nullptr;
        for (auto& c : transcript.chunks)
            if (c.chunk_index == chunk_index) chunk = &c;
        if (!chunk) {
            transcript.chunks.push_back({});
            chunk = &transcript.chunks.back();
            chunk->chunk_index = chunk_index;
        }
        for (auto& t : chunk->tracks)
            if (t.track == kind) return t;
        chunk->tracks.push_back({});
        chunk->tracks.back().track = kind;
        return chunk->tracks.back();
    }

    void write(const char* transcript_name = "transcript.json") {
        auto m = manifest.to_json_pretty();
        ASSERT_TRUE(m);
        ASSERT_TRUE(syncsafe::write_atomic(dir_ / "manifest.json", *m));
        auto t = transcript.to_json_pretty();
        ASSERT_TRUE(t);
        ASSERT_TRUE(syncsafe::write_atomic(dir_ / transcript_name, *t));
    }

    records::SessionManifest read_manifest() const {
        auto bytes = syncsafe::read(dir_ / "manifest.json");
        EXPECT_TRUE(bytes);
        auto m = records::SessionManifest::from_json(bytes ? *bytes : "");
        EXPECT_TRUE(m);
        return m ? *m : records::SessionManifest{};
    }
    records::SessionTranscript read_transcript(const char* name = "transcript.json") const {
        auto bytes = syncsafe::read(dir_ / name);
        EXPECT_TRUE(bytes);
        auto t = records::SessionTranscript::deserialize(bytes ? *bytes : "");
        EXPECT_TRUE(t);
        return t ? *t : records::SessionTranscript{};
    }

    const std::filesystem::path& dir() const { return dir_; }
    records::SessionManifest manifest;
    records::SessionTranscript transcript;

private:
    std::filesystem::path dir_;
};

// The generated two-voice session: tone speakers 0 and 1 take 3 s turns on the far side of one 20 s
// chunk, clustered 0 and 1; cluster 7 has only silence. Nothing is written yet.
inline void fill_two_voices(SessionWriter& s) {
    std::vector<std::int16_t> system(320000, 0);
    for (std::uint32_t i = 0; i < 4; ++i) speak(system, static_cast<int>(i % 2), i * 4000, i * 4000 + 3000);
    s.add_chunk(1, 0, std::vector<std::int16_t>(16000, 0), system);
    s.track(1, records::TrackKind::system).segments = {segment(0, 3000, "one", 0), segment(4000, 7000, "two", 1),
                                                        segment(8000, 11000, "three", 0), segment(12000, 15000, "four", 1),
                                                        segment(16000, 19000, "hush", 7)};
}

// speaker_id of every segment of a track, in order.
inline std::vector<std::optional<std::uint32_t>> speakers_of(const records::SessionTranscript& t, std::uint32_t chunk_index,
                                                            records::TrackKind kind) {
    std::vector<std::optional<std::uint32_t>> out;
    for (const auto& c : t.chunks)
        if (c.chunk_index == chunk_index)
            for (const auto& tr : c.tracks)
                if (tr.track == kind)
                    for (const auto& s : tr.segments) out.push_back(s.speaker_id);
    return out;
}

}  // namespace app_core_test

namespace app_core_test {
// transcript.md as the renderer makes it from the folder's files now (dedup transcript first).
inline std::string rendered(const std::filesystem::path& dir) {
    const auto name = std::filesystem::exists(dir / "transcript.dedup.json") ? "transcript.dedup.json" : "transcript.json";
    auto t = records::SessionTranscript::deserialize(*syncsafe::read(dir / name));
    auto m = records::SessionManifest::from_json(*syncsafe::read(dir / "manifest.json"));
    return transcript::render_markdown(*t, records::chunk_offset_map(*m), records::speaker_name_map(*m));
}
}  // namespace app_core_test

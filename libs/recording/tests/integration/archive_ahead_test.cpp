// The archive's segments encoded while the meeting is recorded: whatever the worker left behind
// (nothing, part, all, stale, broken), meeting.opus comes out packet for packet the same.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "archive/archive_segments.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "recording/passes/chunk_worker.hpp"
#include "recording/archive/compress.hpp"
#include "records/manifest_store.hpp"
#include "support/ogg_pages.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;

using recording::compress::ArchiveChunk;
using testing_support::TempDir;

constexpr std::size_t kRate = 16000;

ArchiveChunk chunk(std::uint32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "chunks/%04u", index);
    return {index, std::string(name) + "/mic.wav", std::string(name) + "/system.wav", std::nullopt, std::nullopt};
}

// A changing tone with noise and, where asked, one loud moment (a fifth of a second of a low tone,
// which denoising leaves as it is): a track whose level is set by its loudest moment, as a
// meeting's usually is.
std::vector<std::int16_t> track(std::size_t n, double hz, unsigned seed, std::int16_t click) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 300);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        s[i] = static_cast<std::int16_t>(2500 * std::sin(2 * M_PI * (hz + 40 * std::sin(t)) * t) + noise(rng));
    }
    if (click)
        for (std::size_t k = 0; k < kRate / 5; ++k)
            s[n / 3 + k] = static_cast<std::int16_t>(click * std::sin(2 * M_PI * 220 * static_cast<double>(k) / kRate));
    return s;
}

void write(const fs::path& dir, const std::string& rel, const std::vector<std::int16_t>& s) {
    fs::create_directories((dir / rel).parent_path());
    ASSERT_TRUE(wav::write_wav_i16(dir / rel, s, kRate));
}

// Three chunks of 40, 40 and 45 s: the 60 s segments straddle the joins, and the last one ends
// with the audio.
void write_session(const fs::path& dir, std::int16_t third_click = 0) {
    const std::size_t lengths[] = {40 * kRate, 40 * kRate, 45 * kRate};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto c = chunk(i + 1);
        write(dir, c.mic_wav_relative, track(lengths[i], 300 + 60 * i, i, i == 0 ? 30000 : i == 2 ? third_click : 0));
        write(dir, c.system_wav_relative, track(lengths[i], 520 + 30 * i, 10 + i, i == 0 ? -28000 : 0));
    }
}

std::vector<ArchiveChunk> chunks(std::uint32_t closed) {
    std::vector<ArchiveChunk> out;
    for (std::uint32_t i = 1; i <= closed; ++i) out.push_back(chunk(i));
    return out;
}

// The audio packets of an Ogg file with their granule positions and end marks (the serial
// number comes from the clock and differs between builds).
std::vector<std::string> packets_of(const fs::path& p) {
    ogg_stream_state stream;
    bool started = false;
    std::vector<std::string> out;
    recording_test::for_each_ogg_page(p, [&](ogg_page& page) {
        if (!started) started = ogg_stream_init(&stream, ogg_page_serialno(&page)) == 0;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1)
            out.push_back(std::string(reinterpret_cast<const char*>(packet.packet), packet.bytes) + "|" +
                          std::to_string(packet.granulepos) + (packet.e_o_s ? "|eos" : ""));
    });
    if (started) ogg_stream_clear(&stream);
    return out;
}

// The key a stored segment carries, as the file holds it.
std::string stored_key(const fs::path& dir, std::size_t seg) {
    char name[16];
    std::snprintf(name, sizeof name, "%05zu.seg", seg);
    std::ifstream in(recording::compress::segment_store_dir(dir) / name, std::ios::binary);
    std::string head(6 + 4, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[6 + i])) << (8 * i);
    std::string key(n, '\0');
    in.read(key.data(), n);
    return key;
}

std::size_t prebuild(const fs::path& dir, std::uint32_t closed) {
    std::atomic<bool> stop{false};
    auto n = recording::compress::prebuild_archive_segments(dir, chunks(closed), 24, stop);
    EXPECT_TRUE(n) << (n ? "" : n.error().message());
    return n.value_or(0);
}

struct Reference {
    std::vector<std::string> packets;
    std::vector<std::int16_t> decoded;
};

Reference build(const fs::path& dir, const std::vector<ArchiveChunk>& list = chunks(3)) {
    auto size = recording::compress::encode_meeting_opus(dir, list, 24);
    EXPECT_TRUE(size) << (size ? "" : size.error().message());
    auto decoded = recording::compress::decode_opus(dir / "meeting.opus");
    EXPECT_TRUE(decoded);
    return {packets_of(dir / "meeting.opus"), decoded ? decoded->samples : std::vector<std::int16_t>{}};
}

// Chunk 2's microphone as the echo-cancel pass would leave it: another file, other samples.
std::vector<ArchiveChunk> with_processed_second_chunk(const fs::path& dir) {
    auto list = chunks(3);
    list[1].mic_aec_wav_relative = "chunks/0002/mic_aec.wav";
    write(dir, *list[1].mic_aec_wav_relative, track(40 * kRate, 610, 77, 0));
    return list;
}

TEST(ArchiveAhead, ArchiveIsTheSameWhateverTheWorkerLeft) {
    struct Case {
        const char* name;
        std::int16_t third_click;                     // a louder moment in the last chunk moves the levels
        std::function<void(const fs::path&)> worker;  // what happened during the recording
        // What changed after it, done to the reference session too; answers the chunks to build from.
        std::function<std::vector<ArchiveChunk>(const fs::path&)> later = {};
    };
    const std::vector<Case> cases = {
        {"after two chunks", 0, [](const fs::path& d) { EXPECT_EQ(prebuild(d, 2), 1u); }},
        {"after each chunk", 0, [](const fs::path& d) {
             EXPECT_EQ(prebuild(d, 1), 0u);  // 40 s fill no segment
             EXPECT_EQ(prebuild(d, 2), 1u);
             EXPECT_EQ(prebuild(d, 3), 1u);  // the first is kept, the last waits for the end
         }},
        {"stopped before it began", 0, [](const fs::path& d) {
             std::atomic<bool> stop{true};
             EXPECT_EQ(recording::compress::prebuild_archive_segments(d, chunks(3), 24, stop).value_or(9), 0u);
         }},
        {"a chunk rewritten since", 0, [](const fs::path& d) { EXPECT_EQ(prebuild(d, 3), 2u); },
         [](const fs::path& d) {
             write(d, chunk(2).mic_wav_relative, track(40 * kRate, 333, 5, 0));
             return chunks(3);
         }},
        {"a chunk echo-cancelled since", 0, [](const fs::path& d) { EXPECT_EQ(prebuild(d, 3), 2u); },
         with_processed_second_chunk},
        {"a broken segment file and a stray temporary", 0, [](const fs::path& d) {
             EXPECT_EQ(prebuild(d, 3), 2u);
             const auto dir = recording::compress::segment_store_dir(d);
             fs::resize_file(dir / "00001.seg", fs::file_size(dir / "00001.seg") / 2);
             std::ofstream(dir / "00000.seg.tmp") << "half";
         }},
        {"levels moved by the last chunk", 31000, [](const fs::path& d) { EXPECT_EQ(prebuild(d, 2), 1u); }},
    };
    // The session built with no worker at all, for the cases that change nothing else.
    TempDir untouched;
    write_session(untouched.path());
    const Reference plain_build = build(untouched.path());
    ASSERT_GT(plain_build.packets.size(), 6000u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir plain, dir;
        const auto later = [&](const fs::path& d) { return c.later ? c.later(d) : chunks(3); };
        Reference want = plain_build;
        if (c.later || c.third_click) {
            write_session(plain.path(), c.third_click);
            want = build(plain.path(), later(plain.path()));
        }
        write_session(dir.path(), c.third_click);
        c.worker(dir.path());
        const Reference got = build(dir.path(), later(dir.path()));
        EXPECT_EQ(got.packets, want.packets);
        EXPECT_EQ(got.decoded, want.decoded);
        EXPECT_FALSE(fs::exists(recording::compress::segment_store_dir(dir.path())));
    }
}

// The build takes a stored segment whose key matches as it is: a matching key carrying other
// packets shows up in the archive.
TEST(ArchiveAhead, BuildTakesSegmentsWhoseKeyMatches) {
    TempDir dir;
    write_session(dir.path());
    ASSERT_EQ(prebuild(dir.path(), 3), 2u);
    const std::string key0 = stored_key(dir.path(), 0);
    ASSERT_FALSE(key0.empty());
    recording::compress::EncodedSegment marked;
    for (int i = 0; i < 3000; ++i) {
        marked.bytes.push_back(0xF8);  // a valid one-byte packet: 20 ms of silence
        marked.sizes.push_back(1);
    }
    ASSERT_TRUE(recording::compress::store_segment(dir.path(), 0, key0, marked));
    const auto packets = build(dir.path()).packets;
    ASSERT_GT(packets.size(), 3002u);
    for (std::size_t k = 0; k < 3000; ++k) ASSERT_EQ(packets[2 + k].substr(0, 2), "\xF8|") << k;
    EXPECT_NE(packets[3002].substr(0, 2), "\xF8|");
}

// A worker stopped in the middle of a segment leaves that segment out and the archive whole.
TEST(ArchiveAhead, WorkerStoppedMidwayLeavesTheSameArchive) {
    TempDir plain, dir;
    write_session(plain.path());
    write_session(dir.path());
    const Reference want = build(plain.path());
    std::atomic<bool> stop{false};
    std::thread worker([&] { (void)recording::compress::prebuild_archive_segments(dir.path(), chunks(3), 24, stop); });
    // Stopped once the first segment is stored, while the second is being encoded (or already done).
    while (!fs::exists(recording::compress::segment_store_dir(dir.path()) / "00000.seg")) std::this_thread::yield();
    stop = true;
    worker.join();
    const Reference got = build(dir.path());
    EXPECT_EQ(got.packets, want.packets);
    EXPECT_EQ(got.decoded, want.decoded);
}

// The worker as the recorder runs it, over a session whose third chunk is still open, then the
// passes after stop: the same echo-cancelled (and denoised) files and the same archive as without
// the worker.
TEST(ArchiveAhead, WorkerWhileRecordingThenFinalizeGiveTheSameFiles) {
    auto make = [](const fs::path& dir) {
        write_session(dir);
        records::SessionManifest m;
        m.session_id = "s";
        m.created_at_unix_seconds = 1700000000;
        m.aec_mode = records::AecMode::always;
        for (std::uint32_t i = 1; i <= 3; ++i) {
            records::ChunkManifest c;
            const auto files = chunk(i);
            c.index = i;
            c.started_at_unix_seconds = m.created_at_unix_seconds + 40 * (i - 1);
            if (i < 3) c.ended_at_unix_seconds = c.started_at_unix_seconds + 40;
            c.mic_wav_relative = files.mic_wav_relative;
            c.system_wav_relative = files.system_wav_relative;
            m.chunks.push_back(c);
        }
        ASSERT_TRUE(records::save_manifest(dir, m));
    };
    auto finish = [](const fs::path& dir, bool denoise) {
        ASSERT_TRUE(records::update_manifest(dir, [](records::SessionManifest& m) { m.chunks[2].ended_at_unix_seconds = 1700000125; }));
        ASSERT_TRUE(recording::recorder::finalize_aec(dir));
        if (denoise) {
            ASSERT_TRUE(recording::recorder::finalize_denoise(dir));
        }
        ASSERT_TRUE(recording::compress::encode_session_archive(dir, 24));
    };
    for (const bool denoise : {false, true}) {
        SCOPED_TRACE(denoise ? "denoised" : "not denoised");
        const std::vector<std::string> made = denoise ? std::vector<std::string>{"mic_aec.wav", "mic_dn.wav"}
                                                      : std::vector<std::string>{"mic_aec.wav"};
        auto file = [](std::uint32_t i, const std::string& name) {
            char rel[32];
            std::snprintf(rel, sizeof rel, "chunks/%04u/", i);
            return rel + name;
        };
        TempDir plain, dir;
        make(plain.path());
        finish(plain.path(), denoise);
        make(dir.path());
        {
            recording::recorder::ChunkWorker worker(dir.path(), {.archive_kbps = 24, .echo_cancel = [] { return true; }, .denoise = denoise});
            worker.chunk_closed();
            worker.wait_passes(1);
            for (const auto& name : made) EXPECT_TRUE(fs::exists(dir.path() / (file(1, name) + ".ahead"))) << name;
            EXPECT_TRUE(fs::exists(recording::compress::segment_store_dir(dir.path()) / "00000.seg"));
            // The segments were made from the files the archive after stop takes.
            EXPECT_NE(stored_key(dir.path(), 0).find(file(1, made.back())), std::string::npos) << stored_key(dir.path(), 0);
            EXPECT_FALSE(fs::exists(dir.path() / file(3, "mic_aec.wav")));  // still open
            EXPECT_FALSE(fs::exists(dir.path() / file(3, "mic_dn.wav")));
        }
        std::vector<fs::file_time_type> ahead;
        for (const auto& name : made) ahead.push_back(fs::last_write_time(dir.path() / file(1, name)));
        {
            testing_support::LogLines log;
            finish(dir.path(), denoise);
            // The one whole segment of the closed chunks is taken as the worker encoded it.
            EXPECT_EQ(log.matching("meeting.opus: 1 of 3 segments encoded ahead").size(), 1u);
        }
        for (std::size_t k = 0; k < made.size(); ++k)  // taken, not made again
            EXPECT_EQ(fs::last_write_time(dir.path() / file(1, made[k])), ahead[k]) << made[k];
        for (std::uint32_t i = 1; i <= 3; ++i)
            for (const auto& name : made)
                EXPECT_EQ(wav::read_wav_i16(dir.path() / file(i, name))->samples, wav::read_wav_i16(plain.path() / file(i, name))->samples)
                    << file(i, name);
        EXPECT_EQ(packets_of(dir.path() / "meeting.opus"), packets_of(plain.path() / "meeting.opus"));
        EXPECT_EQ(recording::compress::decode_opus(dir.path() / "meeting.opus")->samples,
                  recording::compress::decode_opus(plain.path() / "meeting.opus")->samples);
        EXPECT_EQ(records::load_manifest(dir.path())->chunks, records::load_manifest(plain.path())->chunks);
    }
}

}  // namespace

// The recording commands' pure parts: the speech-level rule, the "transcript:segment" payload, the start
// request's forms, the stale-device marks and the segment bookkeeping of pause and resume, including
// that it never loses what the recorder writes into the same manifest at the same moment.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "app_core/commands/recording/recording.hpp"
#include "jsonrec/jsonrec.hpp"
#include "recording/recorder/session_folder.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace rec = app_core::commands::recording;
namespace levels = recording::speech_levels;
namespace update = recording::live_pipeline::update;
using nlohmann::json;

// ---- mic_level_targets --------------------------------------------------------------------------------

struct LevelCase {
    const char* name;
    // An override row sets only this field. A learned row leaves it empty and gives speech and
    // residue, which the loop turns into a history of one sample.
    std::optional<float> override_dbfs;
    std::optional<float> speech;   // one learned sample's speech level
    std::optional<float> residue;  // and its residue
    // Written in dBFS for reading; the test converts it to a linear amplitude before comparing.
    // Empty means that no seed may come back.
    std::optional<double> seed_dbfs;
    // Counted in 16-bit sample units. Empty means that no threshold may come back.
    std::optional<std::int16_t> threshold;
};

TEST(MicLevelTargets, SeedAndThresholdFollowTheStoredLevels) {
    // An override is held between -48 and -34 dBFS and gives a seed but no threshold. In the
    // learned rows that have a seed, -42 lies 12 dB under the speech level of -30, whether the
    // residue is -60 or -100. The threshold moves with the residue: 73 is about -53 dBFS of 32767,
    // 15 dB under -38. For a residue of -20 it stops at -45 dBFS, as 32767 * 10^(-45/20) is 184.3,
    // and for -60 and -100 alike it stays at 9.
    const LevelCase cases[] = {
        {"override clamped up", -20.0f, std::nullopt, std::nullopt, -34.0, std::nullopt},
        {"override clamped down", -50.0f, std::nullopt, std::nullopt, -48.0, std::nullopt},
        {"learned: floor + 6 wins", std::nullopt, -30.0f, -60.0f, -42.0, 9},
        {"loud floor: threshold capped at -45 dBFS", std::nullopt, -10.0f, -20.0f, std::nullopt, 184},
        {"learned: noisy floor gives no seed", std::nullopt, -30.0f, -38.0f, std::nullopt, 73},
        {"very low floor: threshold 9", std::nullopt, -30.0f, -100.0f, -42.0, 9},
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        levels::SpeechLevels store;
        // The subscript creates the device entry, so the row with neither override nor speech
        // leaves the store without "Desk" and covers a device that was never stored.
        if (c.override_dbfs) store.devices["Desk"].override_dbfs = c.override_dbfs;
        if (c.speech) {
            levels::LevelSample sample;
            sample.at_unix = 1;
            sample.speech_dbfs = *c.speech;
            sample.residue_dbfs = c.residue;
            store.devices["Desk"].history.push_back(sample);
        }
        const auto t = rec::mic_level_targets(store, "Desk", false);
        // This check is fatal and comes first because the seed is dereferenced next. For -34 dBFS
        // the expected amplitude is 10^(-1.7), about 0.01995.
        ASSERT_EQ(t.speech_env_min_seed.has_value(), c.seed_dbfs.has_value());
        if (c.seed_dbfs) {
            EXPECT_NEAR(*t.speech_env_min_seed, std::pow(10.0, *c.seed_dbfs / 20.0), 1e-6);
        }
        EXPECT_EQ(t.silence_threshold, c.threshold);
        // Samples of the other processing mode do not count.
        EXPECT_EQ(rec::mic_level_targets(store, "Desk", true).silence_threshold, std::nullopt);
    }
}

// ---- the transcript segment payload ---------------------------------------------------------------------

std::string payload(audio_engine::CaptureTrack track, recording::live_pipeline::LiveUpdateKind kind) {
    auto p = rec::live_segment_payload({track, std::move(kind)});
    return p ? rec::segment_payload_json(*p) : std::string("<none>");
}

TEST(SegmentPayload, EveryKindHasItsKeysInByteOrder) {
    using audio_engine::CaptureTrack;
    // JSON has no NaN, so a confidence that is not a number has to come out as null, just like one
    // that is absent.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only the keys inside "kind" are sorted; "track" stays ahead of "kind" in the outer object,
    // so the whole payload is not one sorted dump. Confidence is a float widened to double: 0.5 is
    // exact and prints short, while 0.1f prints as 0.10000000149011612. A change of number type or
    // of key order shows up here as a text difference.
    const std::pair<std::string, std::string> cases[] = {
        {payload(CaptureTrack::Mic, {update::Final{1200, 2300, "Hello \"there\"", 0.5f}}),
         R"({"track":"mic","kind":{"confidence":0.5,"end_ms":2300,"start_ms":1200,"text":"Hello \"there\"","type":"final"}})"},
        {payload(CaptureTrack::System, {update::Interim{0, 40, "hi", std::nullopt}}),
         R"({"track":"system","kind":{"confidence":null,"end_ms":40,"start_ms":0,"text":"hi","type":"interim"}})"},
        {payload(CaptureTrack::Mic, {update::Final{1, 2, "x", nan}}),
         R"({"track":"mic","kind":{"confidence":null,"end_ms":2,"start_ms":1,"text":"x","type":"final"}})"},
        {payload(CaptureTrack::Mic, {update::Final{1, 2, "x", 0.1f}}),
         R"({"track":"mic","kind":{"confidence":0.10000000149011612,"end_ms":2,"start_ms":1,"text":"x","type":"final"}})"},
        {payload(CaptureTrack::System, {update::PossibleMissedSpeech{500, 900}}),
         R"({"track":"system","kind":{"end_ms":900,"start_ms":500,"type":"possible_missed_speech"}})"},
        {payload(CaptureTrack::Mic, {update::Error{"engine failed"}}), R"({"track":"mic","kind":{"message":"engine failed","type":"error"}})"},
        {payload(CaptureTrack::Mic, {update::EngineSwitched{"whisper"}}),
         R"({"track":"mic","kind":{"model":"whisper","type":"engine_switched"}})"},
        {payload(CaptureTrack::Mic, {update::MicSilent{12000}}), "<none>"},
        {payload(CaptureTrack::Mic, {update::MicLevel{0.3f}}), "<none>"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(SegmentPayload, TheToolFormReadsBackToTheSameEvent) {
    // The keys of this input are deliberately not in sorted order, so the sorted text expected
    // below shows that the output order does not depend on the order that was read.
    const json line = json::parse(R"({"track":"system","kind":{"type":"final","start_ms":3,"end_ms":9,"text":"ok","confidence":null}})");
    auto event = rec::parse_live_event(line);
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ(rec::segment_payload_json(*rec::live_segment_payload(*event)),
              R"({"track":"system","kind":{"confidence":null,"end_ms":9,"start_ms":3,"text":"ok","type":"final"}})");
    EXPECT_EQ(rec::parse_live_event(json::parse(R"({"track":"left","kind":{"type":"error","message":"m"}})")).error(), "unknown track `left`");
    // Both `end_ms` and `text` are absent here, and the error names `end_ms`, so the order in
    // which fields are checked is part of what this expects.
    EXPECT_EQ(rec::parse_live_event(json::parse(R"({"track":"mic","kind":{"type":"final","start_ms":3}})")).error(),
              "missing field `end_ms`");
}

// ---- the start request ----------------------------------------------------------------------------------

TEST(StartRequest, ObjectAndArrayFormsAndTheirErrors) {
    // The unknown key "extra" and the null recurrence_id are both accepted, and the omitted
    // system_source_id reads as not set.
    auto object = jsonrec::read_ipc<rec::StartRequest>(json::parse(
        R"({"mic_source_id":7,"title":"Plan","tag_ids":["t1"],"attendees":[{"display_name":"Ana","role":"self"}],
            "calendar_link":{"provider":"ics","event_id":"e1","recurrence_id":null,"planned_start_unix_seconds":1,"planned_end_unix_seconds":2},
            "single_local_speaker":false,"extra":1})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->mic_source_id, 7u);
    EXPECT_FALSE(object->system_source_id);
    EXPECT_EQ(object->title, "Plan");
    ASSERT_EQ(object->attendees.size(), 1u);
    EXPECT_EQ(object->attendees[0].display_name, "Ana");
    ASSERT_TRUE(object->calendar_link);
    EXPECT_EQ(object->calendar_link->event_id, "e1");
    EXPECT_EQ(object->single_local_speaker, false);

    // The array form assigns by position: microphone source, system source, session id, title.
    // Positions left off the end take their defaults, so tag_ids is empty here.
    auto array = jsonrec::read_ipc<rec::StartRequest>(json::parse(R"([7, 9, "s-2", "T"])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->system_source_id, 9u);
    EXPECT_EQ(array->session_id, "s-2");
    EXPECT_EQ(array->title, "T");
    EXPECT_TRUE(array->tag_ids.empty());

    // The refused forms are an object without mic_source_id, an array of two elements although
    // four were enough above, an array of eleven elements, and a bare string that is neither
    // object nor array.
    EXPECT_FALSE(jsonrec::read_ipc<rec::StartRequest>(json::parse(R"({"title":"x"})")));
    EXPECT_FALSE(jsonrec::read_ipc<rec::StartRequest>(json::parse(R"([7, null])")));
    EXPECT_FALSE(jsonrec::read_ipc<rec::StartRequest>(json::parse(R"([7,null,null,null,[],null,null,null,[],null,1])")));
    EXPECT_FALSE(jsonrec::read_ipc<rec::StartRequest>(json::parse(R"("7")")));
}

TEST(StartRequest, StaleDeviceMarksAndSessionIds) {
    // The "x" rows show that the numeric mark alone is enough, whatever text surrounds it. The
    // last two rows differ in wording only: the engine's "source not found:" counts as stale,
    // while "mic source 5 not found" does not.
    EXPECT_TRUE(rec::is_stale_device_error("recording: audio engine: WASAPI: AUDCLNT_E_DEVICE_INVALIDATED"));
    EXPECT_TRUE(rec::is_stale_device_error("recording: x 0x88890004"));
    EXPECT_TRUE(rec::is_stale_device_error("recording: x -10851"));
    EXPECT_TRUE(rec::is_stale_device_error("recording: audio engine: source not found: mic id=5"));
    EXPECT_FALSE(rec::is_stale_device_error("recording: mic source 5 not found"));
    const auto id = rec::new_session_id();
    // The prefix is six characters long, so this has to hold before substr(6) takes the rest.
    // stoull throws if that rest does not begin with a number, but it would accept other
    // characters after the digits.
    ASSERT_TRUE(id.starts_with("tamsu-"));
    EXPECT_NO_THROW((void)std::stoull(id.substr(6)));
}

// ---- segment bookkeeping --------------------------------------------------------------------------------

records::SessionManifest manifest_with(std::vector<std::uint32_t> chunks, std::vector<records::RecordingSegment> segments) {
    records::SessionManifest m;
    m.session_id = "s-1";
    m.meeting_id = "m-1";
    // The indexes are stored exactly as given and in the given order, and both track paths are
    // derived from the index, so a case describes its chunks by numbers alone.
    for (auto i : chunks) {
        records::ChunkManifest c;
        c.index = i;
        c.mic_wav_relative = recording::recorder::chunk_relative(i, "mic.wav");
        c.system_wav_relative = recording::recorder::chunk_relative(i, "system.wav");
        m.chunks.push_back(c);
    }
    m.recording_segments = std::move(segments);
    return m;
}

TEST(Segments, PauseClosesTheOpenSegmentAndResumeContinuesAfterIt) {
    using S = records::RecordingSegment;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> chunks;
        std::vector<S> before;
        bool pause;
        std::vector<S> after;
    };
    // A segment reads as start, stop, first chunk, last chunk. Pausing at 50 with chunks 1 to 3
    // turns {10, -, 1, -} into {10, 50, 1, 3}; with no chunks the last chunk becomes 0, one below
    // the first, which marks an empty range. Resuming after last chunk 3 starts at 3 + 1 = 4, and
    // at 1 if no segment was closed. A pause with nothing open succeeds and changes nothing.
    const Case cases[] = {
        {"pause after three chunks", {1, 2, 3}, {{10, std::nullopt, 1, std::nullopt}}, true, {{10, 50, 1, 3}}},
        {"pause without chunks", {}, {{10, std::nullopt, 1, std::nullopt}}, true, {{10, 50, 1, 0}}},
        {"pause with every segment closed", {1}, {{10, 20, 1, 1}}, true, {{10, 20, 1, 1}}},
        {"resume after a closed segment", {1, 2, 3}, {{10, 20, 1, 3}}, false, {{10, 20, 1, 3}, {50, std::nullopt, 4, std::nullopt}}},
        {"resume with no closed segment", {}, {{10, std::nullopt, 1, std::nullopt}}, false,
         {{10, std::nullopt, 1, std::nullopt}, {50, std::nullopt, 1, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the manifest of one case from reaching the next.
        testing_support::TempDir dir;
        ASSERT_TRUE(records::save_manifest(dir.path(), manifest_with(c.chunks, c.before)));
        auto r = c.pause ? rec::close_open_segment(dir.path(), 50) : rec::open_next_segment(dir.path(), 50);
        ASSERT_TRUE(r) << r.error().message();
        // The manifest is loaded from disk again, so the check covers what was saved and not just
        // a change in memory.
        EXPECT_EQ(records::load_manifest(dir.path())->recording_segments, c.after);
    }
}

TEST(Segments, ManifestErrorsAreConfigErrorsWithTheirPrefixes) {
    testing_support::TempDir dir;
    // With no manifest in the folder the update has to fail on reading; it must not start from an
    // empty one.
    auto missing = rec::update_manifest(dir.path(), [](records::SessionManifest&) {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("config: read manifest: ")) << missing.error().message();
    ASSERT_TRUE(syncsafe::write(dir.path() / "manifest.json", "{not json"));
    EXPECT_TRUE(rec::close_open_segment(dir.path(), 1).error().message().starts_with("config: parse manifest: "));
}

// The recorder lists chunks in the same manifest while pause and resume edit its segments: neither may
// lose the other's change.
TEST(Segments, PausesAndResumesRacingChunkListingKeepEveryEntry) {
    testing_support::TempDir dir;
    // The open segment gives the first pause something to close. Every later pause closes the one
    // that the resume before it opened.
    ASSERT_TRUE(records::save_manifest(dir.path(), manifest_with({}, {{1, std::nullopt, 1, std::nullopt}})));
    constexpr int kRounds = 200;
    std::thread chunks([&] {
        for (std::uint32_t i = 1; i <= kRounds; ++i)
            ASSERT_TRUE(records::update_manifest(dir.path(), [&](records::SessionManifest& m) {
                // The chunk is appended inside the update callback, to the manifest handed in by
                // that update. Appending to a copy loaded earlier would write back old segments
                // and undo a pause or resume made in between.
                records::ChunkManifest c;
                c.index = i;
                c.mic_wav_relative = recording::recorder::chunk_relative(i, "mic.wav");
                c.system_wav_relative = recording::recorder::chunk_relative(i, "system.wav");
                m.chunks.push_back(c);
            }));
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(rec::close_open_segment(dir.path(), 100 + i));
        ASSERT_TRUE(rec::open_next_segment(dir.path(), 100 + i));
    }
    // The chunk thread must have ended before the manifest is read, or the counts below would
    // depend on timing.
    chunks.join();
    const auto m = records::load_manifest(dir.path());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->chunks.size(), std::size_t{kRounds});
    // A single thread appends the chunks, so besides being complete they must still stand in the
    // order 1 to 200.
    for (std::uint32_t i = 0; i < kRounds; ++i) EXPECT_EQ(m->chunks[i].index, i + 1);
    // One segment at the start plus one for each of 200 resumes makes 201. Each pause closed one,
    // so the first 200 have a stop time and only the last is open.
    ASSERT_EQ(m->recording_segments.size(), std::size_t{kRounds} + 1);
    for (std::size_t i = 0; i < kRounds; ++i) EXPECT_TRUE(m->recording_segments[i].stopped_at_unix_seconds) << i;
    EXPECT_FALSE(m->recording_segments.back().stopped_at_unix_seconds);
}

}  // namespace

// The voiceprint and diarization commands through the command runner: argument checks before any
// work, the answers' forms, the event before the answer, the sample answers.
#include <gtest/gtest.h>

#include "app_core/commands/common/registry.hpp"
#include "app_core/paths.hpp"
#include "support/recording_sink.hpp"
#include "support/session_fixture.hpp"
#include "support/vault_fixture.hpp"
#include "support/voiceprint_models.hpp"

namespace {

namespace cmds = app_core::commands;
namespace lc = app_core::commands::lifecycle;
using app_core_test::segment;
using app_core_test::speak;
using nlohmann::json;
using records::TrackKind;

// Runs commands by name with JSON arguments, the way a caller of the runner would, and records
// events in a sink beside the answers. VaultFixture supplies the app, the vault and the profile
// folder. Since ctx is built from bus, bus must stay declared above it.
class VoiceprintCommands : public app_core_test::VaultFixture {
protected:
    VoiceprintCommands() {
        sink = std::make_shared<app_core_test::RecordingSink>();
        bus.set_page_sink(sink);
    }

    // Every test starts with an initialised vault, which enrolment relies on; the diarization test
    // locks it again to show that it isn't needed there.
    void SetUp() override { ASSERT_TRUE(lc::init_vault(app, vault, app_core_test::PASS_A)); }

    // The arguments must be well-formed JSON, because json::parse throws otherwise. Bad values
    // inside valid JSON are what reach the command's own checks.
    cmds::Answer run(const std::string& name, const std::string& args) {
        return cmds::run_command(name, ctx, json::parse(args));
    }
    std::string answer_text(const cmds::Answer& a) { return a ? app_core::commands::answer_value(*a).dump() : a.error().dump(); }
    // Errors come in two forms: a plain string when the arguments are rejected, and an object with
    // a message when the work itself fails. A success gives a marker text, so a test that expected
    // an error fails with a readable difference.
    std::string message(const cmds::Answer& a) {
        if (a) return "<answered>";
        return a.error().is_string() ? a.error().get<std::string>() : a.error()["message"].get<std::string>();
    }

    // Two far-side tone speakers in 3 s turns, clustered 0 and 1; cluster 7 has only silence.
    app_core_test::SessionWriter session() {
        app_core_test::SessionWriter s(app_core::paths::session_dir(profile(), "s1"));
        app_core_test::fill_two_voices(s);
        s.write();
        return s;
    }

    app_core_test::VoiceprintModels models;
    app_core::events::EventBus bus;
    std::shared_ptr<app_core_test::RecordingSink> sink;
    cmds::Context ctx{app, vault, bus, nullptr, [] { return false; }};
};

TEST_F(VoiceprintCommands, ArgumentsAreRejectedBeforeAnyWork) {
    // Some entries sit right at a limit. 4294967296 is 2^32, one more than a 32-bit unsigned
    // number holds; 3.0 is refused although it is whole, since JSON parsing makes it a
    // floating-point value; and "Mic" is refused as a track name. The positional req with three
    // items fails here, while the one with a fourth, null item is accepted below.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"diarize_session", R"({"sessionId":"s1","expectedSpeakers":-1})"},
        {"diarize_session", R"({"sessionId":"s1","expectedSpeakers":2.5})"},
        {"diarize_session", R"({"sessionId":"s1","expectedSpeakers":3.0})"},
        {"diarize_session", R"({"sessionId":"s1","expectedSpeakers":4294967296})"},
        {"diarize_session", R"({"sessionId":"s1","expectedSpeakers":"3"})"},
        {"diarize_session", R"({"sessionId":"s1","track":"Mic"})"},
        {"diarize_session", R"({})"},
        {"enroll_voiceprint_from_speaker", R"({"req":["s1",0,"Ann"]})"},
        {"enroll_voiceprint_from_speaker", R"({"req":{"session_id":"s1","cluster_id":0}})"},
        {"session_speaker_sample_audio_bytes", R"({"sessionId":"s1"})"},
        {"session_speaker_sample_text", R"({"sessionId":"s1","clusterId":-3})"},
    };
    for (const auto& [name, args] : bad) {
        auto a = run(name, args);
        ASSERT_FALSE(a) << name << " " << args;
        // The plain string form is what tells an argument rejection from a failure of the work,
        // which would be an object.
        EXPECT_TRUE(a.error().is_string()) << name << " " << args << ": " << a.error().dump();
        EXPECT_TRUE(message(a).starts_with("invalid args `")) << message(a);
    }
    // None of them touched anything: no session folder was looked for, no event sent.
    EXPECT_TRUE(sink->events().empty());
    // Null and absent optional arguments run the work.
    EXPECT_EQ(message(run("diarize_session", R"({"sessionId":"s1","expectedSpeakers":null,"track":null})")), "session not found: s1");
    EXPECT_EQ(message(run("enroll_voiceprint_from_speaker", R"({"req":["s1",0,"Ann",null]})")), "session not found: s1");
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(VoiceprintCommands, DiarizeAnswersItsCountsAfterTheEventEvenWithTheVaultLocked) {
    auto s = session();
    // Locked only after the session is on disk, so the command itself runs entirely with the vault
    // locked.
    lc::lock_vault(vault);
    auto a = run("diarize_session", R"({"sessionId":"s1","expectedSpeakers":2,"track":"others"})");
    ASSERT_TRUE(a) << a.error().dump();
    EXPECT_EQ(answer_text(a), R"({"speakers":2,"segments_labeled":5})");
    // Comparing the whole list also catches a second event. The sink is read after the answer has
    // come back, so the event must have been sent by then.
    EXPECT_EQ(sink->payloads_of("library:changed"), (std::vector<std::string>{R"({"kind":"updated","session_id":"s1"})"}));
    EXPECT_TRUE(std::filesystem::exists(s.dir() / "transcript.md"));
}

TEST_F(VoiceprintCommands, EnrolAndRematchThroughTheRunner) {
    session();
    // Run before any voiceprint exists, so the one session is scanned and no cluster can match.
    EXPECT_EQ(answer_text(run("rematch_all_sessions", "{}")), R"({"sessions_scanned":1,"clusters_matched":0})");
    auto a = run("enroll_voiceprint_from_speaker", R"({"req":{"session_id":"s1","cluster_id":0,"display_name":"Ann"}})");
    ASSERT_TRUE(a) << a.error().dump();
    const auto answer = app_core::commands::answer_value(*a);
    std::vector<std::string> keys;
    for (const auto& [k, v] : answer.items()) keys.push_back(k);
    // This order isn't alphabetical, so the answer must keep its keys in insertion order; a
    // default nlohmann::json object would sort them and fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"voiceprint_id", "vector_dim", "samples_ms"}));
    EXPECT_EQ(answer["samples_ms"], 30000);
    // Counts over both commands so far, the rematch without matches and the enrolment, which
    // together send one event.
    EXPECT_EQ(sink->payloads_of("library:changed").size(), 1u);
    auto list = run("list_voiceprints", "{}");
    ASSERT_TRUE(list);
    EXPECT_EQ(app_core::commands::answer_value(*list)[0]["display_name"], "Ann");
    // A name of blanks has the right type and passes the argument check, so the refusal comes from
    // the command as a config error.
    EXPECT_EQ(message(run("enroll_voiceprint_from_speaker", R"({"req":{"session_id":"s1","cluster_id":0,"display_name":"  "}})")),
              "config: display name is required");
    EXPECT_EQ(message(run("delete_voiceprint", R"({"id":"zz"})")), "config: no voiceprint zz");
    EXPECT_EQ(message(run("rename_voiceprint", R"({"req":{"id":"zz","display_name":"X"}})")), "config: no voiceprint zz");
}

TEST_F(VoiceprintCommands, SamplesAreAWavFileAndAQuote) {
    session();
    auto a = run("session_speaker_sample_audio_bytes", R"({"sessionId":"s1","clusterId":1})");
    ASSERT_TRUE(a) << a.error().dump();
    const auto& bytes = std::get<cmds::Binary>(*a).bytes;
    ASSERT_GT(bytes.size(), 44u);
    // A 44-byte header is followed by 16-bit samples. The division rounds down, so the next check
    // fails if the data has an odd number of bytes.
    const std::size_t n = (bytes.size() - 44) / 2;
    EXPECT_EQ(bytes.size(), 44 + 2 * n);
    // 5 s × 16000 samples per second, which makes the whole file 44 + 160000 = 160044 bytes.
    EXPECT_EQ(n, 80000u);  // the 5 s budget
    // Reads a little-endian number. The top byte is widened to unsigned first, because shifting it
    // as an int could run into the sign bit.
    auto u32 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24; };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 160044 - 8 = 160036.
    EXPECT_EQ(u32(4), 36 + 2 * n);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(24), 16000u);
    // Bytes per second: 16000 samples × 2 bytes × 1 channel, which confirms 16-bit mono.
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(40), 2 * n);
    EXPECT_EQ(answer_text(run("session_speaker_sample_text", R"({"sessionId":"s1","clusterId":1})")), "\"two four\u2026\"");

    // Cluster 7 is silent, and the two sample commands treat that differently: the audio request
    // fails with a coded error, while the text request still answers. Only an unknown session
    // makes the text request fail.
    auto silent = run("session_speaker_sample_audio_bytes", R"({"sessionId":"s1","clusterId":7})");
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error()["message"], "config: No clear audio for this voice.");
    EXPECT_EQ(silent.error()["code"], "TAMSU-E014");
    EXPECT_EQ(answer_text(run("session_speaker_sample_text", R"({"sessionId":"s1","clusterId":7})")), "\"\"");
    EXPECT_EQ(message(run("session_speaker_sample_text", R"({"sessionId":"zz","clusterId":7})")), "session not found: zz");
    // Sampling only reads, so neither the successful nor the failed requests may announce a
    // library change.
    EXPECT_TRUE(sink->events().empty());
}

}  // namespace

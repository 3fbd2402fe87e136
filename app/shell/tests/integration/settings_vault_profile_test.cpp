// The settings, vault and profile-location commands through the dispatcher: unknown keys kept, the
// model and diarizer choices kept by the machine record's update, the microphone resolved on a private
// sound server, the vault's states without a passphrase anywhere, and the profile move with its restart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app_core/machine_settings.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "audio_engine/sources.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/assets.hpp"
#include "testing/log_lines.hpp"
#include "testing/pulse_harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using tamsu_app::test::ShellApp;

// Gets the message out of either error shape, a bare string or an object with a message field. An
// answer that is no error comes back wrapped in a marker, so the caller's comparison fails and
// prints the answer instead of throwing on the parse.
std::string message_of(const std::string& answer) {
    if (!answer.starts_with("error: ")) return "<not an error: " + answer + ">";
    // 7 is the length of "error: "; the rest is JSON.
    const json e = json::parse(answer.substr(7));
    return e.is_string() ? e.get<std::string>() : e["message"].get<std::string>();
}

// A key the program does not know survives a page that leaves it out, and takes a new value from a
// page that sends one. Leaving a key out is therefore no way to delete it.
TEST(SettingsCommands, AnUnknownTopLevelKeyOfTheFileIsKeptByWriteSettings) {
    ShellApp s;
    std::ofstream(s.profile() / "settings.json") << R"({"schema_version":1,"beta":1,"user_display_name":"Ana"})";
    // Needs ordered_json, which keeps the keys in the order they were sent. Plain json sorts them,
    // so "beta" would come before "schema_version" and the order check would say nothing.
    const auto read = ordered_json::parse(s.run("read_settings"));
    auto it = read.begin();
    ASSERT_EQ(it.key(), "schema_version");
    ++it;
    EXPECT_EQ(it.key(), "beta");

    // Plays a page that knows nothing of beta: the name must change while beta stays 1 on disk.
    ordered_json without = read;
    without.erase("beta");
    without["user_display_name"] = "Bo";
    EXPECT_EQ(s.run("write_settings", ordered_json{{"settings", without}}.dump()), "null");
    auto on_disk = json::parse(testing_support::read_file(s.profile() / "settings.json"));
    EXPECT_EQ(on_disk["beta"], 1);
    EXPECT_EQ(on_disk["user_display_name"], "Bo");

    ordered_json with = read;
    with["beta"] = 2;
    // The extra "unrelated" argument beside "settings" must not make the command fail.
    EXPECT_EQ(s.run("write_settings", ordered_json{{"settings", with}, {"unrelated", true}}.dump()), "null");
    EXPECT_EQ(json::parse(testing_support::read_file(s.profile() / "settings.json"))["beta"], 2);
}

TEST(SettingsCommands, TheDefaultThemeQuotesTheEmbeddedSheetsTokenBlock) {
    ShellApp s;
    const auto assets = tamsu_app::embedded_assets();
    std::string sheet;
    // There is no break, so if several style sheets are embedded the last one in the table is
    // used.
    for (const auto& r : assets.table)
        if (r.path.starts_with("/assets/") && r.path.ends_with(".css")) sheet = assets.lookup_asset(r.path).value_or("");
    const auto root = sheet.find(":root");
    // Without a :root block there is nothing to compare, and the skip leaves the test here, before
    // root is used as an offset.
    if (root == std::string::npos) GTEST_SKIP() << "the placeholder page is embedded (no front-end build)";
    // Cuts from ":root" through the first closing brace, the + 1 taking in the brace itself. In
    // "a{}:root{x}" root is 3 and the brace is at 10, giving 8 characters, ":root{x}".
    const std::string block = sheet.substr(root, sheet.find('}', root) - root + 1);

    EXPECT_EQ(s.run("list_css_themes"), R"(["default"])");
    const std::string text = testing_support::read_file(s.profile() / "css/default.css");
    // The block must stand unchanged inside a CSS comment, with the comment marks on lines of
    // their own.
    EXPECT_NE(text.find("\n/*\n" + block + "\n*/\n"), std::string::npos) << text;
    // Confirms that the block cut out above is the one with the colour tokens, and not some other
    // :root rule.
    EXPECT_NE(block.find("--gold: #F2A900;"), std::string::npos) << block;
}

// The diarizer and the active model have commands of their own, so a settings object that a page
// read earlier must not overwrite them when it is saved.
TEST(SettingsCommands, UpdateMachineSettingsKeepsTheStoredDiarizerAndModel) {
    ShellApp s;
    // Unset so that model folders named in the developer's own environment play no part.
    app_core_test::ScopedEnv env{{"TAMSU_WHISPER_MODEL_DIR", std::nullopt}, {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt}};
    fs::create_directories(s.profile() / "models");
    std::ofstream(s.profile() / "models/ggml-base.en.bin") << "model";
    ASSERT_EQ(s.run("set_active_asr_model", R"({"id":"ggml-base.en.bin"})"), "null");
    ASSERT_EQ(json::parse(s.run("set_diarizer", R"({"choice":"voxseg"})"))["choice"], "voxseg");

    auto incoming = json::parse(s.run("machine_settings"))["settings"];
    incoming["diarizer"] = "kmeans";
    incoming["asr"]["active"] = "ggml-tiny.bin";
    // The one change that must get through. Without it, an update that ignored the whole request
    // would pass too. 1.25 has an exact binary form, so comparing for equality is sound.
    incoming["ui_zoom"] = 1.25;
    const auto answer = json::parse(s.run("update_machine_settings", json{{"settings", incoming}}.dump()));
    EXPECT_EQ(answer["settings"]["diarizer"], "voxseg");
    EXPECT_EQ(answer["settings"]["asr"]["active"], "ggml-base.en.bin");
    EXPECT_EQ(answer["settings"]["ui_zoom"], 1.25);
    EXPECT_EQ(json::parse(s.run("diarizer_status"))["choice"], "voxseg");
    // A diarizer's name has to be spelled exactly; this capitalisation is refused.
    EXPECT_EQ(message_of(s.run("set_diarizer", R"({"choice":"KMeans"})")), "config: unknown diarizer: KMeans");
}

// A short silent 16 kHz mono WAV file for the virtual microphone.
std::string silent_wav() {
    // 1600 samples at 16000 a second last 0.1 s, and at two bytes each they take 3200 bytes.
    const std::uint32_t samples = 1600, data = samples * 2, rate = 16000;
    std::string w = "RIFF";
    // Appends the bytes as they lie in memory, which is the little-endian order WAV requires when
    // the host is little-endian.
    auto u32 = [&](std::uint32_t v) { w.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { w.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size leaves out its own first 8 bytes: the file has 44 + 3200 = 3244 bytes, so 3236
    // is written.
    u32(36 + data);
    w += "WAVEfmt ";
    // In order: a 16-byte chunk, PCM, one channel, the sample rate, 32000 bytes a second, 2 bytes
    // per frame, 16 bits per sample. The comma operator guarantees this left-to-right order.
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    w += "data";
    u32(data);
    // Zero is silence in signed 16-bit PCM.
    w.append(data, '\0');
    return w;
}

// The page sends only the source's id, and the command must find the matching source and store its
// name as default_mic_key. The harness is declared before the app, so the app and the backend
// given to it are destroyed first, while the harness still exists.
TEST(SettingsCommands, TheMicrophoneIdIsResolvedOnThePrivateSoundServer) {
    auto started = testing_support::PulseHarness::start();
    ASSERT_TRUE(started) << started.error();
    auto harness = std::move(*started);
    ShellApp s;
    testing_support::TempDir files;
    auto mic = harness->load_virtual_mic("desk_mic", "Desk Mic", files.write("quiet.wav", silent_wav()));
    ASSERT_TRUE(mic) << mic.error();
    platform_linux::PulseOptions options;
    options.server = harness->server();
    s.app.manage(std::shared_ptr<audio_engine::CaptureBackend>(platform_linux::make_pulse_backend(options)));
    // The cache takes no app argument and so is shared by the tests of one process. It is cleared
    // here so that no earlier lookup can answer, again before the second read so that the id is
    // worked out afresh, and at the end so that later tests don't see this microphone.
    app_core::commands::settings::clear_mic_id_cache();

    const auto id = audio_engine::source_id_hash(mic->source_name);
    auto incoming = json::parse(s.run("machine_settings"))["settings"];
    incoming["default_mic_source_id"] = id;
    const auto answer = json::parse(s.run("update_machine_settings", json{{"settings", incoming}}.dump()));
    EXPECT_EQ(answer["machine"].get<std::string>().empty(), false);
    EXPECT_EQ(answer["settings"]["default_mic_key"], mic->source_name);
    EXPECT_EQ(answer["settings"]["default_mic_source_id"], id);

    app_core::commands::settings::clear_mic_id_cache();
    EXPECT_EQ(json::parse(s.run("machine_settings"))["settings"]["default_mic_source_id"], id);
    bool listed = false;
    for (const auto& source : json::parse(s.run("list_audio_sources"))) listed = listed || source["id"] == id;
    EXPECT_TRUE(listed);
    app_core::commands::settings::clear_mic_id_cache();
}

TEST(VaultCommands, TheStateWalkNeverShowsThePassphrase) {
    ShellApp s;
    // Starts before the first vault command and at the Trace level, so the scan at the end covers
    // even the most detailed lines.
    testing_support::LogLines log(logging::Level::Trace);
    const std::string first = "correct horse battery staple 9!";
    const std::string second = "purple elephant juggles quietly 42";
    std::vector<std::string> answers;
    // Keeps each answer for the scan at the end. A step added through s.run instead would escape
    // that scan.
    auto run = [&](std::string name, std::string args = "{}") {
        answers.push_back(s.run(std::move(name), std::move(args)));
        return answers.back();
    };
    EXPECT_EQ(run("vault_status"), R"({"vault_exists":false,"unlocked":false})");
    EXPECT_EQ(run("vault_kind"), R"("passphrase")");
    EXPECT_EQ(run("init_vault", json{{"passphrase", first}}.dump()), "null");
    EXPECT_EQ(run("vault_status"), R"({"vault_exists":true,"unlocked":true})");
    EXPECT_EQ(message_of(run("init_vault", json{{"passphrase", first}}.dump())), "config: vault already exists");
    EXPECT_EQ(run("lock_vault"), "null");
    EXPECT_EQ(run("vault_status"), R"({"vault_exists":true,"unlocked":false})");
    EXPECT_TRUE(message_of(run("unlock_vault", R"({"passphrase":"not the passphrase"})")).starts_with("config: vault: "));
    EXPECT_EQ(run("vault_status"), R"({"vault_exists":true,"unlocked":false})");
    // The locked state is reported here; the rule about blank passphrases is tried only after the
    // unlock below.
    EXPECT_EQ(message_of(run("switch_vault_mode", R"({"newPassphrase":"x"})")), "vault is locked");
    EXPECT_EQ(run("unlock_vault", json{{"passphrase", first}}.dump()), "null");
    // Spaces alone count as empty.
    EXPECT_EQ(message_of(run("switch_vault_mode", R"({"newPassphrase":"   "})")), "config: new passphrase must not be empty");
    EXPECT_EQ(run("switch_vault_mode", json{{"newPassphrase", second}}.dump()), R"("passphrase")");
    EXPECT_EQ(run("lock_vault"), "null");
    // Opening with the second passphrase proves that the switch replaced the first one, although
    // the mode it answered is the same as before.
    EXPECT_EQ(run("unlock_vault", json{{"passphrase", second}}.dump()), "null");
    EXPECT_EQ(message_of(run("change_vault_passphrase", json{{"oldPassphrase", second}, {"newPassphrase", ""}}.dump())),
              "config: new passphrase must not be empty");
    EXPECT_EQ(run("change_vault_passphrase", json{{"oldPassphrase", second}, {"newPassphrase", first}}.dump()), "null");
    EXPECT_EQ(run("reset_vault"), "null");
    EXPECT_EQ(run("vault_status"), R"({"vault_exists":false,"unlocked":false})");
    // Resetting when there is no vault succeeds as well, so the command can be repeated.
    EXPECT_EQ(run("reset_vault"), "null");

    // Looks for one distinctive word of each passphrase rather than the whole text, so a partial
    // leak is caught too.
    for (const auto& text : answers) {
        EXPECT_EQ(text.find("horse"), std::string::npos) << text;
        EXPECT_EQ(text.find("elephant"), std::string::npos) << text;
    }
    // With no captured lines the loop below would pass without checking anything.
    EXPECT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("horse"), std::string::npos) << line;
        EXPECT_EQ(line.find("elephant"), std::string::npos) << line;
    }
}

// The move is a copy: the old profile stays, and bootstrap.json names the new folder as the one to
// use. The target's parent does not exist beforehand, so the command has to create it.
TEST(ProfileCommands, MovingToANewFolderCopiesRewritesBootstrapAndRestarts) {
    ShellApp s;
    std::ofstream(s.profile() / "settings.json") << R"({"schema_version":1})";
    fs::create_directories(s.profile() / "sessions/a");
    std::ofstream(s.profile() / "sessions/a/manifest.json") << "{}";
    const fs::path target = s.home.root / "moved/profile";

    EXPECT_EQ(s.run("move_profile", json{{"newPath", target.string()}}.dump()), "null");
    EXPECT_EQ(testing_support::read_file(target / "sessions/a/manifest.json"), "{}");
    EXPECT_TRUE(fs::exists(s.profile() / "sessions/a/manifest.json"));
    EXPECT_EQ(json::parse(testing_support::read_file(s.home.config_file("bootstrap.json")))["profile_dir"], target.string());
    // The test shell counts restart requests, so the test carries on and can check that there was
    // exactly one.
    EXPECT_EQ(s.shell.restarts(), 1u);
}

TEST(ProfileCommands, AMoveIsRefusedDuringARecordingAndIntoTheProfileItself) {
    ShellApp s;
    std::ofstream(s.profile() / "settings.json") << R"({"schema_version":1})";
    const fs::path target = s.home.root / "elsewhere";
    // Makes the app believe a recording is running, without any audio.
    s.app.set_recording_probe([] { return true; });
    EXPECT_EQ(message_of(s.run("move_profile", json{{"newPath", target.string()}}.dump())),
              "config: a recording is in progress — stop it before moving the profile");
    // The refusal must come before any folder is made at the target.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(message_of(s.run("switch_profile", json{{"path", target.string()}}.dump())),
              "config: a recording is in progress — stop it before switching profiles");
    // Removes the probe so that the next refusal can only come from the destination.
    s.app.set_recording_probe({});

    const fs::path inside = s.profile() / "backup";
    EXPECT_EQ(message_of(s.run("move_profile", json{{"newPath", inside.string()}}.dump())),
              "io: destination " + inside.string() + " is inside the current profile directory; choose a folder outside it");
    EXPECT_FALSE(fs::exists(inside / "settings.json"));
    // A refused move leaves no trace: no bootstrap.json is written and no restart is requested, so
    // the next start still uses the present profile.
    EXPECT_FALSE(fs::exists(s.home.config_file("bootstrap.json")));
    EXPECT_EQ(s.shell.restarts(), 0u);
}

}  // namespace

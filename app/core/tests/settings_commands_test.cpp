// The settings, theme, bootstrap and profile commands through the command table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app_core/commands/common/registry.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/consent.hpp"
#include "support/config_home.hpp"
#include "support/scoped_wiring.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace cmds = app_core::commands;
namespace st = app_core::commands::settings;
using nlohmann::json;
using testing_support::read_file;

// Members are built in the order they are declared and destroyed in reverse. The profile folder
// therefore exists before the app that uses its path and outlives it, and ctx has to come after
// app, vault and bus, from which it is built.
struct Fixture : ::testing::Test {
    app_core_test::ConfigHome home;
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path(), {"desk", {}}};
    app_core::state::VaultState vault;
    app_core::events::EventBus bus;
    bool recording = false;
    // The callback reads the flag each time it is called, so a test can set `recording` between
    // two commands and the same context sees it.
    cmds::Context ctx{app, vault, bus, nullptr, [this] { return recording; }};

    // The microphone id cache lives outside the fixture, so it is cleared here to keep one test's
    // entries from reaching the next.
    void TearDown() override { st::clear_mic_id_cache(); }

    // Runs a command that must succeed. A failure is recorded with its error text and null is
    // returned, because fatal assertions cannot be used in a function that returns a value; the
    // test then runs on with null.
    nlohmann::ordered_json ok(std::string_view name, const json& args = json::object()) {
        auto r = cmds::run_command(name, ctx, args);
        EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().dump());
        if (!r) return nullptr;
        return app_core::commands::answer_value(*r);
    }
    // The error's message text (or the plain text of an argument error).
    std::string err(std::string_view name, const json& args = json::object()) {
        auto r = cmds::run_command(name, ctx, args);
        EXPECT_FALSE(r) << name;
        if (r) return {};
        return r.error().is_string() ? r.error().get<std::string>() : r.error()["message"].get<std::string>();
    }
};

using SettingsCommands = Fixture;

TEST_F(SettingsCommands, UnknownCommandIsNamed) { EXPECT_EQ(err("no_such"), "unknown command `no_such`"); }

TEST_F(SettingsCommands, WriteSettingsKeepsAnUnknownTopLevelKey) {
    profile.write("settings.json", R"({"schema_version":5,"from_newer_build":{"a":[1,2]},"nav_order":["x"]})");
    auto record = ok("read_settings");
    // The key is taken out of the record before it is sent, so if it is still in the saved file,
    // the write must have merged it from the file on disk.
    record.erase("from_newer_build");
    record["user_display_name"] = "Ann";
    EXPECT_EQ(ok("write_settings", {{"settings", record}}), nullptr);
    const auto saved = json::parse(read_file(profile / "settings.json"));
    EXPECT_EQ(saved["from_newer_build"], json::parse(R"({"a":[1,2]})"));
    EXPECT_EQ(saved["user_display_name"], "Ann");
}

TEST_F(SettingsCommands, UnknownDiarizerChangesNothing) {
    EXPECT_EQ(err("set_diarizer", {{"choice", "KMeans"}}), "config: unknown diarizer: KMeans");
    // The machine's settings file must not even exist, which shows that the choice is checked
    // before anything is written.
    EXPECT_FALSE(fs::exists(app_core::settings::machine_settings_path(app.settings_path(), "desk")));
    // Comparing the dumped text also fixes the order of the keys. "desk" is the machine name the
    // fixture gave the app.
    EXPECT_EQ(ok("set_diarizer", {{"choice", "voxseg"}}).dump(), R"({"machine":"desk","choice":"voxseg"})");
    EXPECT_EQ(ok("diarizer_status")["choice"], "voxseg");
}

TEST_F(SettingsCommands, UpdateMachineSettingsKeepsOwnedFieldsAndStoresNoId) {
    ok("set_diarizer", {{"choice", "voxseg"}});
    // Loaded after set_diarizer, so the save below keeps "voxseg" while it adds the other two
    // owned values.
    auto stored = app.load_machine_settings();
    stored.asr.active = "whisper-small";
    stored.default_mic_key = "mic.a";
    {
        // The settings lock is held just for this save; the block releases it before the next
        // command runs.
        auto lock = app.lock_settings();
        ASSERT_TRUE(app_core::settings::save_machine_settings(stored, app.settings_path(), app.machine()));
    }
    auto incoming = ok("machine_settings")["settings"];
    // The record returned by the command is changed in four places, but only ui_zoom may be taken
    // over. The diarizer, the active speech model and the microphone key must keep the values
    // saved above.
    incoming["diarizer"] = "kmeans";
    incoming["asr"]["active"] = "other";
    incoming["default_mic_key"] = "ignored";
    incoming["ui_zoom"] = 1.25;
    auto answer = ok("update_machine_settings", {{"settings", incoming}});
    EXPECT_EQ(answer["settings"]["diarizer"], "voxseg");
    EXPECT_EQ(answer["settings"]["asr"]["active"], "whisper-small");
    EXPECT_EQ(answer["settings"]["default_mic_key"], "mic.a");  // key text is not taken from the record
    EXPECT_EQ(answer["settings"]["ui_zoom"], 1.25);

    // Unlike text, null is taken from the record: it clears the stored "mic.a".
    incoming["default_mic_key"] = nullptr;
    answer = ok("update_machine_settings", {{"settings", incoming}});
    EXPECT_EQ(answer["settings"]["default_mic_key"], nullptr);
}

struct ThemeName {
    const char* name;
    bool valid;
};
class ThemeNames : public Fixture, public ::testing::WithParamInterface<ThemeName> {};

TEST_P(ThemeNames, AreCheckedBeforeTheFileIsLookedFor) {
    const auto [name, valid] = GetParam();
    // No theme file is created, so valid names fail as well, but with "not found". The wording
    // tells whether a name was stopped by the check or got as far as the lookup.
    const std::string e = err("read_css_theme", {{"name", name}});
    if (valid)
        EXPECT_EQ(e, "config: theme " + json(name).dump() + " not found");
    else
        EXPECT_EQ(e, "config: invalid theme name " + json(name).dump());
}
// Slashes, a double dot even without a slash, and letters outside ASCII are refused. A space, a
// single dot, digits, underscore and hyphen are allowed.
INSTANTIATE_TEST_SUITE_P(Table, ThemeNames,
                         ::testing::Values(ThemeName{"../x", false}, ThemeName{"a/b", false}, ThemeName{"", false},
                                           ThemeName{"a..b", false}, ThemeName{"caf\xc3\xa9", false}, ThemeName{"dark mode", true},
                                           ThemeName{"x.y", true}, ThemeName{"Dark_2-b", true}));

TEST_F(SettingsCommands, ThemeSizeLimitIsInclusive) {
    // The two files differ by one byte: exactly the limit is returned in full, and one byte more
    // is refused.
    profile.write("css/edge.css", std::string(st::MAX_THEME_BYTES, 'a'));
    profile.write("css/over.css", std::string(st::MAX_THEME_BYTES + 1, 'a'));
    EXPECT_EQ(ok("read_css_theme", {{"name", "edge"}}).get<std::string>().size(), st::MAX_THEME_BYTES);
    EXPECT_EQ(err("read_css_theme", {{"name", "over"}}), "config: theme \"over\" exceeds 512 KB");
}

TEST_F(SettingsCommands, FreshThemeListHoldsOnlyDefault) {
    EXPECT_EQ(ok("list_css_themes"), json::parse(R"(["default"])"));
    // Listing the themes is what creates default.css, so the file can be read only after that
    // command.
    const auto text = read_file(profile / "css/default.css");
    EXPECT_TRUE(text.starts_with("/* Tamsu theme override.\n"
                                 "\n"
                                 "Files in this folder load AFTER the built-in stylesheet \xE2\x80\x94 override\n"
                                 "only what you name. The block below is this build's design tokens\n"
                                 "for reference; uncomment and change values, or add any CSS rules.\n"
                                 "Copy this file to create new themes; every .css file here appears\n"
                                 "in Settings \xE2\x86\x92 Display. */\n"
                                 "\n"
                                 "/*\n"))
        << text;
    // The reference block sits inside a comment of its own, so the new file changes no style until
    // someone uncomments it.
    EXPECT_NE(text.find("\n/*\n:root {\n}\n*/\n"), std::string::npos);
    EXPECT_EQ(ok("read_css_theme", {{"name", "default"}}), text);
}

TEST_F(SettingsCommands, ThemeListTakesOnlyLowerCaseCssAndKeepsAnEditedDefault) {
    profile.write("css/default.css", "body{}");
    profile.write("css/Dark.CSS", "x");
    profile.write("css/x.y.css", "x");
    profile.write("css/b.css", "x");
    // "Dark.CSS" is left out because the extension must be lower case. Only the last ".css" is
    // removed, so "x.y.css" is listed as "x.y". The names come back sorted, and the edited
    // default.css is not written again.
    EXPECT_EQ(ok("list_css_themes"), json::parse(R"(["b","default","x.y"])"));
    EXPECT_EQ(read_file(profile / "css/default.css"), "body{}");
}

TEST_F(SettingsCommands, BootstrapStatusAndSet) {
    app_core_test::ScopedEnv env{{"TAMSU_PROFILE_DIR", ""}};
    auto status = ok("bootstrap_status");
    EXPECT_EQ(status["has_bootstrap"], false);
    EXPECT_EQ(status["env_override"], nullptr);
    EXPECT_EQ(status["platform_default"], (home.root / "data/tamsu").string());
    // The "~" is replaced by the test's own home folder, and the missing folders on the way are
    // created.
    EXPECT_EQ(ok("bootstrap_set", {{"profileDir", "~/elsewhere/p"}}), nullptr);
    EXPECT_TRUE(fs::is_directory(home.root / "home/elsewhere/p"));
    // The status is asked for again because the first answer was taken before the bootstrap was
    // written.
    status = ok("bootstrap_status");
    EXPECT_EQ(status["has_bootstrap"], true);
    EXPECT_EQ(status["profile_dir"], (home.root / "home/elsewhere/p").string());
}

TEST_F(SettingsCommands, ARunOnANamedProfileOffersItAsTheDefault) {
    app_core_test::ScopedEnv env{{"TAMSU_PROFILE_DIR", ""}};
    // This default is set by a free function and not held in the fixture, so it would stay in
    // force for later tests if it were not taken back.
    app_core::commands::settings::set_run_default_profile_dir(profile.path().string());
    const auto status = ok("bootstrap_status");
    // Reset before the checks; the answer to look at is already stored in `status`.
    app_core::commands::settings::set_run_default_profile_dir(std::nullopt);
    EXPECT_EQ(status["platform_default"], profile.path().string());
    // "Use default" then stays where the run is: the probe calls it the current folder.
    EXPECT_EQ(ok("probe_profile_dir", {{"path", status["platform_default"]}})["is_current"], true);
    EXPECT_EQ(ok("bootstrap_status")["platform_default"], (home.root / "data/tamsu").string());
}

TEST_F(SettingsCommands, NoSoundServerIsAnError) {
    EXPECT_EQ(err("list_audio_sources"), "config: audio enum task failed: no sound server");
}

// ---- profile probe, move and switch ------------------------------------------------------------

using ProfileCommands = Fixture;

TEST_F(ProfileCommands, ProbeTable) {
    testing_support::TempDir other;
    // A link to the profile must count as the profile itself, so comparing the path text would not
    // be enough.
    fs::create_directory_symlink(profile.path(), other / "link");
    fs::create_directories(profile / "sub");
    other.write("only/settings.json", "{}");
    struct Case {
        std::string path;
        bool is_current, has_profile, empty;
    };
    // A folder that does not exist counts as empty. The link, the "sub/.." form and the trailing
    // slash all resolve to the current profile, which has no settings.json and so shows
    // has_profile false, yet is not empty because it holds "sub". A settings.json alone is enough
    // for has_profile.
    const std::vector<Case> cases = {
        {(other / "missing").string(), false, false, true},
        {(other / "link").string(), true, false, false},
        {(profile / "sub/..").string(), true, false, false},
        {profile.path().string() + "/", true, false, false},
        {(other / "only").string(), false, true, false},
        {(profile / "sub").string(), false, false, true},
    };
    for (const auto& c : cases) {
        auto p = ok("probe_profile_dir", {{"path", c.path}});
        EXPECT_EQ(p, (nlohmann::ordered_json{{"is_current", c.is_current}, {"has_profile", c.has_profile}, {"empty", c.empty}}))
            << c.path;
    }
    // The path names a file, not a folder, so the probe gives an error and not an answer. rfind
    // with position 0 tests just the start of the message.
    EXPECT_EQ(err("probe_profile_dir", {{"path", (other / "only/settings.json").string()}}).rfind("io: read ", 0), 0u);
}

std::map<std::string, std::string> tree(const fs::path& root) {
    // Maps each relative path to its content, so two folders compare equal only if names and bytes
    // agree, whatever order the file system lists them in. Folders are entered as "<dir>", which
    // makes empty ones count. Other entries that are not regular files get the same mark and are
    // not opened; reading a named pipe here would block.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[e.path().lexically_relative(root).string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
    return out;
}

TEST_F(ProfileCommands, MoveCopiesEverythingAndRewritesBootstrap) {
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. Three bytes and four letters make 7.
    profile.write("sessions/tamsu-1/chunk-0001.wav", std::string("\0\1\2RIFF", 7));
    profile.write("keys.vault.json", "{\"v\":1}");
    profile.write("logs/tamsu.log", "line\n");
    profile.write("settings.json", "{}");
    // A folder with nothing in it is lost by a copy that only walks files, so one is included.
    fs::create_directories(profile / "models/empty");
    const auto before = tree(profile.path());
    int restarts = 0;
    testing_support::TempDir dest_root;
    const auto dest = dest_root / "new/profile";
    {
        // The restart is replaced by a counter for the length of this block, so the move can ask
        // for one without touching the test process.
        app_core_test::ScopedWiring wired([&](app_core::wiring::Wiring& w) { w.restart = [&] { ++restarts; }; });
        EXPECT_EQ(ok("move_profile", {{"newPath", dest.string()}}), nullptr);
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(tree(dest), before);
    // The old profile must be unchanged: the move copies and then points the bootstrap at the
    // copy, and it deletes nothing at the source.
    EXPECT_EQ(tree(profile.path()), before);
    auto boot = app_core::consent::read_bootstrap();
    // The result is nested: the outer level tells whether reading worked, the inner one whether
    // there is a bootstrap. Both must hold before the double dereference.
    ASSERT_TRUE(boot && *boot);
    EXPECT_EQ(std::string((*boot)->profile_dir), dest.string());
}

TEST_F(ProfileCommands, MoveRefusals) {
    testing_support::TempDir other;
    other.write("full/x", "1");
    profile.write("settings.json", "{}");
    struct Case {
        std::string dest;
        bool recording;
        std::string error;
    };
    const auto inside = profile / "backup/p";
    // Each row breaks one rule: same folder despite the trailing slash, a folder with content, a
    // recording in progress, and a folder inside the profile. The recording row has an otherwise
    // acceptable destination, so only the flag can cause its refusal.
    const std::vector<Case> cases = {
        {profile.path().string() + "/", false, "io: destination is the same as the current profile directory"},
        {(other / "full").string(), false, "io: destination " + (other / "full").string() + " is not empty; choose an empty folder"},
        {(other / "fresh").string(), true, "config: a recording is in progress — stop it before moving the profile"},
        {inside.string(), false,
         "io: destination " + inside.string() + " is inside the current profile directory; choose a folder outside it"},
    };
    for (const auto& c : cases) {
        // Set before the command for every row, so the row after the recording one runs with the
        // flag off again.
        recording = c.recording;
        EXPECT_EQ(err("move_profile", {{"newPath", c.dest}}), c.error) << c.dest;
    }
    // Nothing was created for the refused ones, and bootstrap.json was never written.
    EXPECT_FALSE(fs::exists(other / "fresh"));
    EXPECT_FALSE(fs::exists(profile / "backup"));
    EXPECT_EQ(read_file(other / "full/x"), "1");
    EXPECT_FALSE(fs::exists(home.config_file("bootstrap.json")));
}

// An entry that cannot be copied (a named pipe): the move names the entry, takes out what it copied so
// that the folder is empty for a retry, and leaves the profile and bootstrap.json as they were.
TEST_F(ProfileCommands, AFailedCopyNamesTheEntryAndLeavesNothingBehind) {
    profile.write("settings.json", "{}");
    profile.write("sessions/a/manifest.json", "{\"a\":1}");
    ASSERT_EQ(::mkfifo((profile / "sessions/pipe").c_str(), 0600), 0);
    const auto before = tree(profile.path());
    testing_support::TempDir dest_root;
    const auto dest = dest_root / "new";
    const std::string e = err("move_profile", {{"newPath", dest.string()}});
    EXPECT_TRUE(e.starts_with("io: copy failed: sessions/pipe: ")) << e;
    // The destination folder itself stays and only its content is taken out, so a second try meets
    // an empty folder and is not refused as "not empty".
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_EQ(tree(profile.path()), before);
    EXPECT_FALSE(fs::exists(home.config_file("bootstrap.json")));
}

// Links are copied as links, with their targets as written: a link to a folder outside the profile
// is neither followed nor copied into the new place, and a link to a file stays a link.
TEST_F(ProfileCommands, MoveCopiesLinksAsLinks) {
    testing_support::TempDir outside;
    outside.write("sess/manifest.json", "{}");
    profile.write("settings.json", "{}");
    profile.write("sessions/a/notes.md", "n");
    // The three links cover an absolute target outside the profile, a relative target inside it,
    // and a target that does not exist. A copy that followed links would fail on the last one.
    fs::create_directory_symlink(outside / "sess", profile / "sessions/linkdir");
    fs::create_symlink("a/notes.md", profile / "sessions/notes-link");
    fs::create_symlink("/nonexistent/target", profile / "dangling");
    testing_support::TempDir dest_root;
    const auto dest = dest_root / "new";
    EXPECT_EQ(ok("move_profile", {{"newPath", dest.string()}}), nullptr);
    const struct {
        const char* entry;
        fs::path target;
    } links[] = {{"sessions/linkdir", outside / "sess"}, {"sessions/notes-link", "a/notes.md"}, {"dangling", "/nonexistent/target"}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.entry);
        EXPECT_TRUE(fs::is_symlink(dest / l.entry));
        // read_symlink returns the target as stored. The relative one must stay "a/notes.md", so
        // that in the new place it leads to the copied notes and not back to the old profile.
        EXPECT_EQ(fs::read_symlink(dest / l.entry), l.target);
    }
    EXPECT_EQ(read_file(dest / "sessions/a/notes.md"), "n");
    EXPECT_EQ(read_file(outside / "sess/manifest.json"), "{}");
    // Still exactly one entry in the outside folder, so nothing was written through the link
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside / "sess"), fs::directory_iterator()), 1);
}

TEST_F(ProfileCommands, MoveRefusesAnInsideDestinationReachedThroughALink) {
    testing_support::TempDir other;
    fs::create_directory_symlink(profile.path(), other / "alias");
    // As text this path lies outside the profile, and its last two folders do not exist yet. The
    // link in its existing part has to be resolved to see that it leads inside; the message still
    // quotes the path as it was given.
    const auto dest = other / "alias/nested/p";
    EXPECT_EQ(err("move_profile", {{"newPath", dest.string()}}),
              "io: destination " + dest.string() + " is inside the current profile directory; choose a folder outside it");
    // The refusal must come before any folder is created, or "nested" would appear in the profile
    // through the link.
    EXPECT_FALSE(fs::exists(profile / "nested"));
}

TEST_F(ProfileCommands, SwitchRefusesWhileRecordingAndTheCurrentFolder) {
    testing_support::TempDir other;
    // The flag is the only reason for this refusal: the same path is accepted further down once it
    // is off.
    recording = true;
    EXPECT_EQ(err("switch_profile", {{"path", (other / "p").string()}}),
              "config: a recording is in progress — stop it before switching profiles");
    recording = false;
    EXPECT_EQ(err("switch_profile", {{"path", profile.path().string()}}), "config: that is already the current profile directory");
    // Neither refusal may write the bootstrap, so this has to be checked before the switch that
    // succeeds.
    EXPECT_FALSE(fs::exists(home.config_file("bootstrap.json")));
    EXPECT_EQ(ok("switch_profile", {{"path", (other / "p").string()}}), nullptr);
    // The target did not exist, so the switch has to create it as well as record it in the
    // bootstrap.
    EXPECT_TRUE(fs::is_directory(other / "p"));
    EXPECT_NE(read_file(home.config_file("bootstrap.json")).find((other / "p").string()), std::string::npos);
}

}  // namespace

// settings.json: what a load makes of each kind of file, what it logs and whether it sets the file
// aside; the saved bytes; and the copy kept of a newer build's file before a save replaces it.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "app_core/settings.hpp"
#include "jsonrec/node.hpp"
#include "support/log_capture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

using app_core::settings::Settings;
using app_core_test::LogCapture;
using testing_support::read_file;
namespace settings = app_core::settings;
namespace fs = std::filesystem;

// The two halves go round the parser's reason, and the tests compare whole log lines, so a change
// to the loader's wording has to be repeated here.
constexpr std::string_view UNREADABLE = "WARN app_core::settings settings.json is unreadable (";
constexpr std::string_view UNREADABLE_TAIL = "); using defaults (old file kept as settings.json.corrupt)";

std::string unreadable(std::string_view reason) {
    return std::string(UNREADABLE) + std::string(reason) + std::string(UNREADABLE_TAIL);
}

// One row of the load table. The expected record is described as an edit of a default Settings, so
// a row names only the members that its file changes.
struct LoadCase {
    const char* what;
    std::optional<std::string_view> file;  // none: no settings.json at all
    std::function<void(Settings&)> expected;  // applied to the default record
    std::vector<std::string> log;
    bool moved_to_corrupt;
};

// Leaves the default record as it is. It serves the files that hold nothing new and also those
// refused whole, where a valid member must not leak through: the schema 6 row carries a reminder
// of 120 and still expects the default.
void defaults(Settings&) {}

TEST(SettingsLoad, EdgeCaseTable) {
    // For a refused key or scalar, the column in the reason is that of its last character, counted
    // from 1. In {"schema_version":5.0} the value takes columns 19 to 21, hence column 21; in the
    // doubled nav_order the second key ends at column 30.
    const LoadCase cases[] = {
        {"missing", std::nullopt, defaults, {}, false},
        {"zero bytes", "", defaults, {unreadable("EOF while parsing a value at line 1 column 0")}, true},
        {"byte-order mark", "\xEF\xBB\xBF{}", defaults, {unreadable("expected value at line 1 column 1")}, true},
        {"empty object", "{}", defaults, {}, false},
        {"schema 4 with two unknown keys", R"({"schema_version":4,"b_new":[1],"a_new":{"y":1,"x":2},"user_display_name":"Ann"})",
         [](Settings& s) {
             // The file gives b_new before a_new, and y before x inside it. These two keys are the
             // "2 unrecognised" in the log line; user_display_name is a known member and isn't
             // counted.
             s.extra["a_new"] = {{"x", 2}, {"y", 1}};
             s.extra["b_new"] = {1};
             s.user_display_name = "Ann";
         },
         {"INFO app_core::settings settings.json schema_version 4 -> 5: reconciled (new properties defaulted, 2 unrecognised kept)"},
         false},
        {"schema 5", R"({"schema_version":5,"reminder_lead_seconds":120})", [](Settings& s) { s.reminder_lead_seconds = 120; }, {}, false},
        {"schema 6", R"({"schema_version":6,"reminder_lead_seconds":120})", defaults,
         {"WARN app_core::settings settings.json schema_version 6 is newer than this build's 5; using defaults without touching the file"},
         false},
        {"5.0 for an integer", R"({"schema_version":5.0})", defaults,
         {unreadable("invalid type: floating point `5.0`, expected u32 at line 1 column 21")}, true},
        {"schema as a string", R"({"schema_version":"5"})", defaults,
         {unreadable("invalid type: string \"5\", expected u32 at line 1 column 21")}, true},
        {"known key twice", R"({"nav_order":["a"],"nav_order":[]})", defaults,
         {unreadable("duplicate field `nav_order` at line 1 column 30")}, true},
        {"unknown key twice: the later wins", R"({"x":1,"x":2})", [](Settings& s) { s.extra["x"] = 2; }, {}, false},
        {"mcp_port 65535", R"({"mcp_port":65535,"ui_zoom":2})",
         [](Settings& s) {
             // The largest value a u16 holds, so it's accepted, while the 65536 row refuses the
             // whole file. The zoom is written as the integer 2 and still reads as a float.
             s.mcp_port = 65535;
             s.ui_zoom = 2.0f;
         },
         {}, false},
        {"a zoom beyond the float range, here and in another machine's entry",
         R"({"user_display_name":"Ann","nav_order":["library"],"ui_zoom":-1e39,"machines":{"other":{"ui_zoom":1e39}}})",
         [](Settings& s) {
             s.user_display_name = "Ann";
             s.nav_order = {"library"};
             // A float ends near 3.4e38, so -1e39 can't be held. The load takes the nearest finite
             // value, sign kept, and the name and order beside it are still read.
             s.ui_zoom = -std::numeric_limits<float>::max();
             s.machines["other"].settings.ui_zoom = std::numeric_limits<float>::max();
         },
         {}, false},
        {"mcp_port 65536", R"({"mcp_port":65536})", defaults,
         {unreadable("invalid value: integer `65536`, expected u16 at line 1 column 17")}, true},
        {"machines null", R"({"machines":null})", defaults,
         {unreadable("invalid type: null, expected a map at line 1 column 16")}, true},
        {"machines empty", R"({"machines":{}})", defaults, {}, false},
        {"same machine twice: the later wins", R"({"machines":{"m":{"diarizer":"a"},"m":{"diarizer":"b"}}})",
         [](Settings& s) { s.machines["m"].settings.diarizer = "b"; }, {}, false},
        {"another machine's entry that does not read is kept as stored",
         R"({"user_display_name":"Ann","nav_order":["library"],"machines":{"ok":{},"bad":{"mcp_port":70000},"null":null}})",
         [](Settings& s) {
             s.user_display_name = "Ann";
             s.nav_order = {"library"};
             s.machines["ok"] = {};
             // 70000 is beyond a u16. At the top level that would refuse the file, but inside a
             // machine's entry only that entry fails to read: its JSON is kept in unread and the
             // rest loads normally.
             s.machines["bad"].unread = jsonrec::node_from_json(nlohmann::ordered_json{{"mcp_port", 70000}});
             // A stored null isn't a readable entry either, and a default Node is what stands for
             // it. Compare "ok", whose empty object does read and gives a default entry.
             s.machines["null"].unread = jsonrec::Node{};
         },
         {}, false},
        {"a syntax error inside an entry still is one", R"({"machines":{"bad":{"mcp_port":}}})", defaults,
         {unreadable("expected value at line 1 column 32")}, true},
        {"unlisted provider", R"({"default_summary_provider":"gpt"})", defaults,
         {unreadable("unknown variant `gpt`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, `tamsu_gateway` at line 1 column 33")},
         true},
        {"top-level list", "[]", defaults, {unreadable("invalid type: sequence, expected struct Settings at line 1 column 0")}, true},
        {"more after the object", "{} x", defaults, {unreadable("trailing characters at line 1 column 4")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so that a settings.json.corrupt left by one row can't satisfy
        // the check of the next.
        testing_support::TempDir dir;
        const fs::path path = dir / "settings.json";
        // An empty string still writes a file, of zero bytes; only nullopt leaves the folder
        // without one. The two rows differ in result: a missing file is silent, an empty one is
        // unreadable and set aside.
        if (c.file) dir.write("settings.json", *c.file);
        // Must exist before the load, or the lines that the load writes would be missed.
        LogCapture log;
        Settings loaded = settings::load_settings(path);
        Settings expected;
        c.expected(expected);
        EXPECT_EQ(loaded, expected);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(fs::exists(dir / "settings.json.corrupt"), c.moved_to_corrupt);
        // Set aside means moved: the original name is free again and the bytes under the new name
        // are those of the row, unparsed and unchanged.
        if (c.moved_to_corrupt) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(read_file(dir / "settings.json.corrupt"), *c.file);
        } else if (c.file) {
            EXPECT_EQ(read_file(path), *c.file);  // a load never rewrites the file
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

// Only one corrupt copy is kept. The lone brace is unreadable because its object never closes, and
// it takes the place of "old" instead of the move failing on the existing name.
TEST(SettingsLoad, AnEarlierCorruptCopyIsReplaced) {
    testing_support::TempDir dir;
    dir.write("settings.json.corrupt", "old");
    dir.write("settings.json", "{");
    LogCapture log;
    EXPECT_EQ(settings::load_settings(dir / "settings.json"), Settings{});
    EXPECT_EQ(read_file(dir / "settings.json.corrupt"), "{");
}

TEST(SettingsLoad, ARenameThatKeepsFailingLeavesTheFileAndSaysSo) {
    testing_support::TempDir dir;
    dir.write("settings.json", "nope");
    // The hook is asked about file steps and returns an errno to make one fail, or 0 to let it go
    // on. Every rename fails here, so no number of attempts can move the file.
    syncsafe::seam::Scoped busy([](syncsafe::seam::Step step, const fs::path&) { return step == syncsafe::seam::Step::Rename ? EBUSY : 0; },
                                [](std::uint64_t) {});
    LogCapture log;
    EXPECT_EQ(settings::load_settings(dir / "settings.json"), Settings{});
    ASSERT_EQ(log.lines().size(), 2u);
    // The parser takes the n as the start of null and stops at the o, which is column 2. This
    // warning comes first, and the failed move is reported after it.
    EXPECT_EQ(log.lines()[0], unreadable("expected ident at line 1 column 2"));
    // The text is taken from the system's own message for EBUSY, so the test doesn't depend on one
    // C library's wording.
    EXPECT_EQ(log.lines()[1], "WARN app_core::settings could not back up unreadable settings.json: " +
                                std::error_code(EBUSY, std::generic_category()).message());
    EXPECT_EQ(read_file(dir / "settings.json"), "nope");
}

// TAMSU_GOLDEN_DIR has to be defined by the build as a string literal naming the folder of
// expected files.
fs::path golden(std::string_view name) { return fs::path(TAMSU_GOLDEN_DIR) / name; }

TEST(SettingsSave, MatchesTheGoldenFileByteForByte) {
    // An older file: legacy top-level members, unknown keys out of order, an unknown nested object
    // with unsorted members, and a machine entry with keys of its own.
    constexpr std::string_view older = R"({
  "zz_later": {"b": 2, "a": [true, null, 1.5]},
  "schema_version": 3,
  "ui_zoom": 1.25,
  "mcp_enabled": true,
  "live_captions": {"choice": "off"},
  "default_summary_provider": {"anthropic": null},
  "nav_order": ["library", "search"],
  "diarizer_by_machine": {"b-host": "voxseg", "a-host": "kmeans"},
  "live_captions_by_machine": {"a-host": {"choice": "on"}},
  "machines": {"a-host": {"mcp_port": 4000, "ui_zoom": 1.5, "asr": {"beta": 1, "whisper": {"hop_ladder_ms": [500, -1]}}, "custom": "x"}},
  "aa_first": "kept"
})";
    testing_support::TempDir dir;
    const fs::path path = dir.write("settings.json", older);
    LogCapture log;
    Settings loaded = settings::load_settings(path);
    // 1.25 has an exact binary form, so plain equality is right for the float.
    EXPECT_EQ(loaded.ui_zoom, 1.25f);
    EXPECT_TRUE(loaded.mcp_enabled);
    ASSERT_TRUE(settings::save_settings(loaded, path));
    // Comparing bytes also fixes key order, indentation, number format and the end of the file. An
    // intended change to the format therefore needs a new golden file.
    EXPECT_EQ(read_file(path), read_file(golden("settings_saved.json")));
    // And what was written reads back to the same record.
    auto again = settings::load_settings(path);
    // The older file's top-level zoom and MCP switch reach the loaded record, but the saved file
    // doesn't bring them back on the next load. They are set to the defaults here, so that the
    // comparison covers the remaining members.
    loaded.ui_zoom = 1.0f;
    loaded.mcp_enabled = false;
    EXPECT_EQ(again, loaded);
}

// The load turns 1e39 into the largest float, and the save has to write that as a number the next
// load accepts. An infinity has no JSON form, so clamping at the load is what keeps this round
// trip possible.
TEST(SettingsSave, AnotherMachinesOutOfRangeZoomSurvivesASaveAndReadsBack) {
    testing_support::TempDir dir;
    const fs::path path = dir.write("settings.json", R"({"user_display_name":"Ann","machines":{"other":{"ui_zoom":1e39}}})");
    LogCapture log;
    Settings loaded = settings::load_settings(path);
    ASSERT_TRUE(settings::save_settings(loaded, path));
    EXPECT_EQ(settings::load_settings(path), loaded);
    EXPECT_EQ(loaded.user_display_name, "Ann");
    EXPECT_FALSE(fs::exists(dir / "settings.json.corrupt"));
    // Covers both loads and the save: the clamping is silent.
    EXPECT_TRUE(log.lines().empty());
}

// An entry of another machine that does not read goes back into the file exactly as it was stored,
// a member given twice included, and stays so over later saves.
TEST(SettingsSave, AnEntryKeptAsStoredIsWrittenBackUnchanged) {
    testing_support::TempDir dir;
    // Neither entry reads: "other" has a port beyond 65535 and "twice" gives a known member two
    // times. Both must be kept as a tree that holds order and duplicates, which a plain map of
    // keys would lose.
    const fs::path path = dir.write("settings.json", R"({"user_display_name":"Ann","machines":{"other":{"mcp_port":70000,"b":[1,{"z":1,"a":2}]},)"
                                                     R"("twice":{"mcp_port":4000,"show_live_captions":true,"mcp_port":4001}}})");
    Settings loaded = settings::load_settings(path);
    ASSERT_TRUE(loaded.machines.at("other").unread);
    // An unrelated edit, so the save has something real to write while the unread entries must
    // stay as they are.
    loaded.nav_order = {"search"};
    ASSERT_TRUE(settings::save_settings(loaded, path));
    // Only the white space is laid out anew. The member order is the stored one, mcp_port before b
    // and z before a, although sorting would swap both pairs.
    EXPECT_NE(read_file(path).find(R"("other": {
      "mcp_port": 70000,
      "b": [
        1,
        {
          "z": 1,
          "a": 2
        }
      ]
    })"), std::string::npos) << read_file(path);
    // Both ports are written, 4000 and then 4001. Dropping one would make the entry readable and
    // change its meaning at the next load.
    EXPECT_NE(read_file(path).find(R"("twice": {
      "mcp_port": 4000,
      "show_live_captions": true,
      "mcp_port": 4001
    })"), std::string::npos) << read_file(path);
    EXPECT_EQ(settings::load_settings(path), loaded);
    const std::string saved = read_file(path);
    // A second load and save must give the same bytes, so repeated saves can't make the entry
    // drift.
    ASSERT_TRUE(settings::save_settings(settings::load_settings(path), path));
    EXPECT_EQ(read_file(path), saved);
}

TEST(SettingsSave, ANewerBuildsFileIsCopiedAsideBeforeItIsReplaced) {
    constexpr std::string_view newer = R"({"schema_version":7,"reminder_lead_seconds":5,"new_thing":{"x":1}})";
    testing_support::TempDir dir;
    const fs::path path = dir.write("settings.json", newer);
    LogCapture log;
    Settings s = settings::load_settings(path);
    // The newer file's reminder of 5 is ignored along with the rest. Saving this default record
    // over the file would lose its contents, which is why the save copies it first.
    EXPECT_EQ(s, Settings{});
    s.user_display_name = "Ann";
    ASSERT_TRUE(settings::save_settings(s, path));
    // The name carries the schema number found in the file, 7, and the copy holds the original
    // bytes, including the key this build doesn't know.
    EXPECT_EQ(read_file(dir / "settings.json.schema-7.bak"), newer);
    EXPECT_EQ(settings::load_settings(path).user_display_name, "Ann");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1],
              "WARN app_core::settings settings.json schema_version 7 is newer than this build's 5; kept a copy as "
              "settings.json.schema-7.bak before saving");

    // A file of this build's schema (or an older one) gets no copy.
    log.clear();
    ASSERT_TRUE(settings::save_settings(s, path));
    EXPECT_TRUE(log.lines().empty());
    // Just settings.json and the one backup: no second copy, and no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(SettingsSave, NothingIsWrittenWhenTheNewerFileCannotBeKept) {
    constexpr std::string_view newer = R"({"schema_version":6})";
    testing_support::TempDir dir;
    const fs::path path = dir.write("settings.json", newer);
    // Fails only the write of the backup's temporary file. Writing settings.json itself would
    // still work, so an unchanged file proves that the save stops when the copy can't be made.
    syncsafe::seam::Scoped fail_backup([](syncsafe::seam::Step step, const fs::path& p) {
        return step == syncsafe::seam::Step::Write && p.filename() == "settings.json.schema-6.bak.tmp" ? ENOSPC : 0;
    });
    LogCapture log;
    auto r = settings::save_settings(Settings{}, path);
    ASSERT_FALSE(r);
    // The caller gets the cause of the failed copy, here ENOSPC, as the error of the save.
    EXPECT_TRUE(r.error().is(std::errc::no_space_on_device));
    EXPECT_EQ(read_file(path), newer);
    EXPECT_FALSE(fs::exists(dir / "settings.json.schema-6.bak"));
}

TEST(SettingsSave, EmptyMapsAreLeftOutAndTheFileEndsAtTheBrace) {
    testing_support::TempDir dir;
    // There is no earlier file, so nothing needs a copy. Unset options are written as null and the
    // empty nav_order as [], whereas empty maps such as machines have no key at all; no newline
    // follows the last brace.
    ASSERT_TRUE(settings::save_settings(Settings{}, dir / "settings.json"));
    EXPECT_EQ(read_file(dir / "settings.json"), R"({
  "schema_version": 5,
  "default_summary_provider": null,
  "default_summary_prompt_id": null,
  "user_display_name": null,
  "nav_order": [],
  "auto_update_check": true,
  "reminder_lead_seconds": 60
})");
}

}  // namespace

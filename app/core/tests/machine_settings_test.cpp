// One machine's settings: where they are found, how older keys fold in, and what a save changes.
#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <thread>

#include "app_core/machine_settings.hpp"
#include "app_core/settings.hpp"
#include "app_core/state.hpp"
#include "jsonrec/jsonrec.hpp"
#include "support/log_capture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = app_core::settings;
using records::MachineSettings;
using testing_support::read_file;

// The catalog check for these tests, with a single known model id, so any other file name counts
// as outside the catalog.
bool knows_base_en(std::string_view id) { return id == "ggml-base.en.bin"; }

// The folder must stay the first member because settings_json is built from it. Paths are worked
// out from machine.name on each call, so a test that changes the name works on another machine's
// file.
struct Profile {
    testing_support::TempDir dir;
    settings::MachineScope machine{"Ö-Lab_7", knows_base_en};
    fs::path settings_json = dir / "settings.json";
    fs::path own_file() const { return settings::machine_settings_path(settings_json, machine.name); }
    MachineSettings load() const { return settings::load_machine_settings(settings_json, machine); }
};

TEST(MachineSettingsStore, AFreshProfileGivesDefaultsAndCreatesNothing) {
    Profile p;
    EXPECT_EQ(p.load(), MachineSettings{});
    EXPECT_TRUE(fs::is_empty(p.dir.path()));
}

TEST(MachineSettingsStore, NonAsciiHostNamesItsFileByKeyAndItsEntriesByName) {
    Profile p;
    // The character outside ASCII becomes one underscore in the file key, so a machine really
    // named "_-Lab_7" would get the same key. Entries in settings.json are therefore matched by
    // full name: 4000 must load here, not 1.
    EXPECT_EQ(p.own_file().filename(), "settings._-Lab_7.json");
    p.dir.write("settings.json", R"({
  "machines": {"Ö-Lab_7": {"mcp_port": 4000}, "_-Lab_7": {"mcp_port": 1}, "other": {"mcp_port": 5000}},
  "diarizer_by_machine": {"Ö-Lab_7": "voxseg", "other": "voxseg"},
  "live_captions_by_machine": {"Ö-Lab_7": {"choice": "off"}, "other": {"choice": "off"}}
})");
    MachineSettings mine = p.load();
    EXPECT_EQ(mine.mcp_port, 4000);
    mine.css_theme = "dark";
    ASSERT_TRUE(settings::save_machine_settings(mine, p.settings_json, p.machine));

    EXPECT_EQ(*settings::parse_machine_settings(read_file(p.own_file())), mine);
    // Only this machine's entries left settings.json; the machine whose key looks like ours stays.
    auto shared = settings::load_settings(p.settings_json);
    // Left are "other" and "_-Lab_7"; the save moved only our entry to the own file.
    EXPECT_EQ(shared.machines.size(), 2u);
    EXPECT_EQ(shared.machines.count("_-Lab_7"), 1u);
    EXPECT_EQ(shared.machines.at("other").settings.mcp_port, 5000);
    EXPECT_EQ(shared.diarizer_by_machine, (std::map<std::string, std::string>{{"other", "voxseg"}}));
    EXPECT_EQ(shared.live_captions_by_machine.size(), 1u);
    EXPECT_EQ(shared.live_captions_by_machine.count("other"), 1u);
    // From now on the own file is what loads.
    EXPECT_EQ(p.load(), mine);
}

TEST(MachineSettingsStore, TheOwnFileWinsUnlessItDoesNotReadAsOneRecord) {
    // The second value tells which source won: 1111 is in the own file, 2222 in the settings.json
    // entry. Whitespace around the record is fine. One bad member makes the whole file unusable,
    // such as 70000, which is above the 16-bit limit of 65535.
    const std::pair<const char*, uint16_t> cases[] = {
        {R"({"mcp_port": 1111})", 1111},
        {"  {\"mcp_port\": 1111}\n\t", 1111},
        {R"({"mcp_port": 1111} {})", 2222},      // a second object
        {R"({"mcp_port": 1111)", 2222},          // cut short
        {R"({"mcp_port": 70000})", 2222},        // out of range
        {R"({"asr": {"parakeet": [20]}})", 2222},  // files hold objects only
    };
    for (const auto& [own, port] : cases) {
        SCOPED_TRACE(own);
        Profile p;
        p.dir.write("settings.json", R"({"machines": {"Ö-Lab_7": {"mcp_port": 2222}}})");
        p.dir.write(p.own_file().filename().string(), own);
        app_core_test::LogCapture log;
        EXPECT_EQ(p.load().mcp_port, port);
        // Falling back to the entry is silent: nothing may be logged.
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(MachineSettingsStore, WithoutFileOrEntryTheOlderMembersAreUsed) {
    Profile p;
    // The machines member names only another machine, so there is no entry for this one and the
    // older top-level members apply, together with its items in the two by-machine maps.
    p.dir.write("settings.json", R"({
  "schema_version": 5,
  "debug_level": {"full": null}, "denoise_enabled": true, "ui_zoom": 2, "mcp_port": 4100,
  "default_mic_source_id": 77, "mcp_enabled": true, "mcp_allow_write": true,
  "live_hop_ladder_ms": [1000, 2000], "aec_mode_override": "never",
  "live_captions": {"choice": "off"},
  "diarizer_by_machine": {"Ö-Lab_7": "voxseg"},
  "live_captions_by_machine": {"Ö-Lab_7": {"choice": "off"}},
  "machines": {"someone-else": {}}
})");
    // Some values change place or form on the way: the hop ladder moves under asr.whisper, the
    // diarizer comes out of its map, and the captions choice "off" becomes a false flag.
    MachineSettings expected;
    expected.debug_level = records::DebugLevel::full;
    expected.denoise_enabled = true;
    expected.ui_zoom = 2.0f;
    expected.mcp_port = 4100;
    expected.default_mic_source_id = 77;
    expected.mcp_enabled = true;
    expected.mcp_allow_write = true;
    expected.asr.whisper.hop_ladder_ms = std::vector<int64_t>{1000, 2000};
    expected.aec_mode_override = records::AecModeOverride::never;
    expected.diarizer = "voxseg";
    expected.show_live_captions = false;
    EXPECT_EQ(p.load(), expected);

    // An older zoom beyond the float range is held as the largest float, which the own file can hold.
    p.dir.write("settings.json", R"({"ui_zoom": 1e39})");
    MachineSettings huge = p.load();
    EXPECT_EQ(huge.ui_zoom, std::numeric_limits<float>::max());
    ASSERT_TRUE(settings::save_machine_settings(huge, p.settings_json, p.machine));
    EXPECT_EQ(p.load(), huge);
    fs::remove(p.own_file());

    // Another machine's captions choice and a missing aec override give the defaults.
    p.machine.name = "elsewhere";
    p.dir.write("settings.json", R"({"live_captions_by_machine": {"Ö-Lab_7": {"choice": "off"}, "elsewhere": {"choice": "on"}}})");
    EXPECT_EQ(p.load(), MachineSettings{});
}

// An entry that does not read is used by no machine: this one takes its older members as if it had
// no entry, and its save takes the entry out while another machine's stays as stored.
TEST(MachineSettingsStore, AnEntryThatDoesNotReadIsNotUsed) {
    Profile p;
    // Neither -1 nor 70000 fits a port, so both entries are unreadable, while the members around
    // them are fine.
    p.dir.write("settings.json", R"({"user_display_name":"Ann","mcp_port":4100,"machines":{"Ö-Lab_7":{"mcp_port":-1},"other":{"mcp_port":70000}}})");
    MachineSettings expected;
    expected.mcp_port = 4100;
    EXPECT_EQ(p.load(), expected);
    ASSERT_TRUE(settings::save_machine_settings(p.load(), p.settings_json, p.machine));
    const auto shared = settings::load_settings(p.settings_json);
    EXPECT_EQ(shared.user_display_name, "Ann");
    EXPECT_EQ(shared.machines.size(), 1u);
    // The other machine's entry is held as raw JSON, so that saving can write it back as it was.
    EXPECT_EQ(shared.machines.at("other").unread, jsonrec::node_from_json(nlohmann::ordered_json({{"mcp_port", 70000}})));
    // One unreadable entry must not make the whole file count as corrupt and be set aside.
    EXPECT_FALSE(fs::exists(p.dir / "settings.json.corrupt"));
}

TEST(MachineSettingsStore, OlderModelPathBecomesTheSelectedModelOnlyForACatalogFile) {
    Profile p;
    const fs::path model = p.dir.write("models/ggml-base.en.bin", "x");
    const fs::path other = p.dir.write("models/model.bin", "x");
    // A folder with the catalog name, to show that a matching name alone is not enough.
    fs::create_directories(p.dir / "models/dir/ggml-base.en.bin");
    fs::create_directories(p.dir / "links");
    // The link has the catalog name but its target is model.bin, so it is the link's own name that
    // is compared.
    fs::create_symlink(other, p.dir / "links/ggml-base.en.bin");
    const std::pair<fs::path, std::optional<std::string>> cases[] = {
        {model, "ggml-base.en.bin"},
        {p.dir / "models/missing/ggml-base.en.bin", std::nullopt},
        {p.dir / "models/dir/ggml-base.en.bin", std::nullopt},
        {other, std::nullopt},
        {p.dir / "links/ggml-base.en.bin", "ggml-base.en.bin"},  // a link to a regular file counts
    };
    for (const auto& [path, active] : cases) {
        SCOPED_TRACE(path.string());
        nlohmann::json entry = {{"whisper_model_path", path.string()}};
        p.dir.write("settings.json", nlohmann::json{{"machines", {{"Ö-Lab_7", entry}}}}.dump());
        MachineSettings loaded = p.load();
        EXPECT_EQ(loaded.asr.active, active);
        // The older key is used up in every case, also when its path selects no model.
        EXPECT_TRUE(loaded.extra.empty());
        ASSERT_TRUE(settings::save_machine_settings(loaded, p.settings_json, p.machine));
        EXPECT_EQ(read_file(p.own_file()).find("whisper_model_path"), std::string::npos);
        // The own file would win over settings.json in the next round and hide the next path.
        fs::remove(p.own_file());
    }
    // A model already selected stays, and no catalog means no selection.
    MachineSettings chosen;
    chosen.asr.active = "parakeet";
    chosen.extra["whisper_model_path"] = model.string();
    // The path points to a valid catalog model, so only the existing selection can keep it from
    // being taken.
    EXPECT_EQ(settings::fold_legacy_asr_keys(chosen, knows_base_en).asr.active, "parakeet");
    chosen.asr.active.reset();
    EXPECT_EQ(settings::fold_legacy_asr_keys(chosen, {}).asr.active, std::nullopt);
}

TEST(MachineSettingsStore, OlderHopLadderAndCaptionsFold) {
    // extra holds the older members as JSON text, set_ladder a ladder that the record already has,
    // and ladder the one expected after folding.
    struct Case {
        const char* extra;
        std::optional<std::vector<int64_t>> set_ladder;
        std::optional<std::vector<int64_t>> ladder;
        bool show_captions;
    };
    // One bad number drops the whole ladder: 1.5 is no integer, and 9223372036854775808 is one
    // more than an int64_t can hold. A ladder already set, here {5}, wins over the older one.
    // Captions go off only for an object whose choice is "off".
    const Case cases[] = {
        {R"({"live_hop_ladder_ms":[1000,2000]})", std::nullopt, std::vector<int64_t>{1000, 2000}, true},
        {R"({"live_hop_ladder_ms":[1000,1.5]})", std::nullopt, std::nullopt, true},
        {R"({"live_hop_ladder_ms":[9223372036854775808]})", std::nullopt, std::nullopt, true},
        {R"({"live_hop_ladder_ms":"1000"})", std::nullopt, std::nullopt, true},
        {R"({"live_hop_ladder_ms":[1000]})", std::vector<int64_t>{5}, std::vector<int64_t>{5}, true},
        {R"({"live_captions":{"choice":"off"}})", std::nullopt, std::nullopt, false},
        {R"({"live_captions":{"choice":"on"}})", std::nullopt, std::nullopt, true},
        {R"({"live_captions":"off"})", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        MachineSettings m;
        m.asr.whisper.hop_ladder_ms = c.set_ladder;
        const auto given = nlohmann::json::parse(c.extra);
        for (const auto& [k, v] : given.items()) m.extra[k] = v;
        // An unrelated member has to survive, while the older keys must be gone afterwards even if
        // their values were unusable.
        m.extra["kept"] = 1;
        auto folded = settings::fold_legacy_live_captions(settings::fold_legacy_asr_keys(m, knows_base_en));
        EXPECT_EQ(folded.asr.whisper.hop_ladder_ms, c.ladder);
        EXPECT_EQ(folded.show_live_captions, c.show_captions);
        EXPECT_EQ(folded.extra, (records::ExtraMembers{{"kept", 1}}));
    }
}

TEST(MachineSettingsStore, SaveRewritesSettingsJsonOnlyWhenThisMachineHadEntries) {
    Profile p;
    // An older top-level key shows whether settings.json was rewritten (a save drops it).
    constexpr std::string_view nothing_for_us = R"({"ui_zoom": 2, "diarizer_by_machine": {"other": "voxseg"}})";
    p.dir.write("settings.json", nothing_for_us);
    ASSERT_TRUE(settings::save_machine_settings(MachineSettings{}, p.settings_json, p.machine));
    // Compared as whole text: with no entry of this machine the file must stay as it is, down to
    // the older ui_zoom key.
    EXPECT_EQ(read_file(p.settings_json), nothing_for_us);

    // Now the map has an item for this machine, so the file is rewritten. Taking out the only item
    // leaves the map empty, and an empty map is not written at all.
    p.dir.write("settings.json", R"({"ui_zoom": 2, "diarizer_by_machine": {"Ö-Lab_7": "voxseg"}})");
    ASSERT_TRUE(settings::save_machine_settings(MachineSettings{}, p.settings_json, p.machine));
    auto text = read_file(p.settings_json);
    EXPECT_EQ(text.find("diarizer_by_machine"), std::string::npos);
    EXPECT_EQ(text.find("ui_zoom"), std::string::npos);
}

TEST(MachineSettingsStore, AFailedOwnFileWriteLeavesSettingsJsonAlone) {
    Profile p;
    constexpr std::string_view shared = R"({"machines": {"Ö-Lab_7": {}}})";
    p.dir.write("settings.json", shared);
    // The hook is asked at each file step and returns an error number, or 0 to let the step go on.
    // Here every write fails as if the disk were full.
    syncsafe::seam::Scoped full([](syncsafe::seam::Step step, const fs::path&) { return step == syncsafe::seam::Step::Write ? ENOSPC : 0; });
    auto r = settings::save_machine_settings(MachineSettings{}, p.settings_json, p.machine);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::no_space_on_device));
    // The own file has to be written before the entry is taken out of settings.json. In the other
    // order a failed write would lose this machine's settings from both places.
    EXPECT_EQ(read_file(p.settings_json), shared);
    EXPECT_FALSE(fs::exists(p.own_file()));
}

TEST(AppStateSettings, ClearingTheModelSavesEvenWhenNoneWasSelected) {
    Profile p;
    // Works on the profile's folder and machine, so the state and the direct calls below share the
    // same files.
    app_core::state::AppState state(p.dir.path(), p.machine);
    auto cleared = state.clear_active_asr_model();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, MachineSettings{});
    // The record equals the defaults, yet it must be saved: clearing writes the file even if
    // nothing changed.
    EXPECT_TRUE(fs::exists(p.own_file()));

    MachineSettings chosen;
    chosen.asr.active = "ggml-base.en.bin";
    // Saved past the state object, so the next line shows that loading reads the file again and
    // does not answer from an earlier result.
    ASSERT_TRUE(settings::save_machine_settings(chosen, p.settings_json, p.machine));
    EXPECT_EQ(state.load_machine_settings().asr.active, "ggml-base.en.bin");
    EXPECT_EQ(state.clear_active_asr_model()->asr.active, std::nullopt);
    // The line above checked the returned record; this one checks that the change was also stored.
    EXPECT_EQ(state.load_machine_settings().asr.active, std::nullopt);
}

TEST(AppStateSettings, LoadingWaitsForTheSettingsLock) {
    Profile p;
    app_core::state::AppState state(p.dir.path(), p.machine);
    std::atomic<bool> done{false};
    // Declared outside the block because the join must come after the lock is released. Joining
    // while the lock is held would wait forever.
    std::thread reader;
    {
        auto held = state.lock_settings();
        reader = std::thread([&] {
            state.load_machine_settings();
            done = true;
        });
        // Gives the reader time to get to the lock. A slow start can make the check below pass too
        // easily, but cannot make it fail while loading does wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
    }
    reader.join();
    EXPECT_TRUE(done.load());
}

}  // namespace

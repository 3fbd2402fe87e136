// The microphone choice against a private sound server: an id is stored as its key, answered as an id.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app_core/commands/common/registry.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/startup/migrations.hpp"
#include "app_core/settings.hpp"
#include "support/pulse_fixture.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace cmds = app_core::commands;
namespace st = app_core::commands::settings;
using nlohmann::json;

// A short silent 16 kHz mono WAV file.
std::string silent_wav() {
    // 1600 samples at 16000 per second last 0.1 s; at 2 bytes each they take 3200 bytes, and one
    // second takes 32000.
    const std::uint32_t samples = 1600, data = samples * 2, rate = 16000, byte_rate = rate * 2;
    std::string w = "RIFF";
    // The parameter type fixes the field width: 4 bytes here, 2 in u16. Bytes go out in the
    // machine's order, which matches WAV on a little-endian one.
    auto u32 = [&](std::uint32_t v) { w.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { w.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size leaves out the first 8 bytes of the file: 44 header bytes - 8 + 3200 data
    // bytes = 3236.
    u32(36 + data);
    w += "WAVEfmt ";
    // In the order of the format chunk: its size, PCM, one channel, sample rate, byte rate, 2
    // bytes per frame, 16 bits. The comma operator keeps the calls in this order.
    u32(16), u16(1), u16(1), u32(rate), u32(byte_rate), u16(2), u16(16);
    w += "data";
    u32(data);
    w.append(data, '\0');
    return w;
}

// Runs the settings commands against a sound server with one virtual microphone. Every test gets
// its own profile directory, while the id cache belongs to the process and has to be emptied by
// hand.
class MicChoiceOnSoundServer : public platform_linux::testing::PulseFixture {
protected:
    void SetUp() override {
        PulseFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this check
        // the lines below would use a harness that was not set up.
        if (HasFatalFailure()) return;
        // ctx was built with no audio backend, since backend is ready only after the base SetUp.
        ctx.audio = backend;
        auto mic = harness->load_virtual_mic("desk_mic", "Desk Mic", dir.write("quiet.wav", silent_wav()));
        ASSERT_TRUE(mic) << mic.error();
        mic_name = mic->source_name;
        std::filesystem::create_directories(app.profile_dir());
        st::clear_mic_id_cache();
    }
    // Cleared after the test as well as before it, so that no key and id pair reaches another test
    // in the same process.
    void TearDown() override { st::clear_mic_id_cache(); }

    // Runs a command and gives its answer as JSON. A failed command is recorded as a test failure
    // and yields null, so the caller goes on to its own checks.
    nlohmann::ordered_json ok(std::string_view name, const json& args = json::object()) {
        auto r = cmds::run_command(name, ctx, args);
        EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().dump());
        return r ? app_core::commands::answer_value(*r) : nullptr;
    }

    // Order matters: app takes its path from dir, and ctx is built from app, vault and bus, so ctx
    // comes after them.
    testing_support::TempDir dir;
    app_core::state::AppState app{dir / "profile", {"desk", {}}};
    app_core::state::VaultState vault;
    app_core::events::EventBus bus;
    cmds::Context ctx{app, vault, bus, nullptr, {}};
    std::string mic_name;
};

TEST_F(MicChoiceOnSoundServer, IdIsStoredAsItsKeyAndAnsweredAsAnId) {
    const auto id = audio_engine::source_id_hash(mic_name);
    auto incoming = ok("machine_settings")["settings"];
    incoming["default_mic_source_id"] = id;
    auto answer = ok("update_machine_settings", {{"settings", incoming}});
    EXPECT_EQ(answer["settings"]["default_mic_key"], mic_name);
    EXPECT_EQ(answer["settings"]["default_mic_source_id"], id);
    const auto on_disk = json::parse(testing_support::read_file(app_core::settings::machine_settings_path(app.settings_path(), "desk")));
    EXPECT_EQ(on_disk["default_mic_key"], mic_name);
    // On disk only the key is kept; the id in the answer above is worked out from it.
    EXPECT_EQ(on_disk["default_mic_source_id"], nullptr);
    EXPECT_EQ(st::cached_mic_id(), (st::MicIdPair{mic_name, id}));

    // A fresh process (empty cache) resolves the key to the id again.
    st::clear_mic_id_cache();
    EXPECT_EQ(ok("machine_settings")["settings"]["default_mic_source_id"], id);

    // An id no source has leaves the stored key; both null clears it.
    incoming["default_mic_source_id"] = 12345;
    EXPECT_EQ(ok("update_machine_settings", {{"settings", incoming}})["settings"]["default_mic_key"], mic_name);
    incoming["default_mic_source_id"] = nullptr;
    incoming["default_mic_key"] = nullptr;
    answer = ok("update_machine_settings", {{"settings", incoming}});
    EXPECT_EQ(answer["settings"]["default_mic_key"], nullptr);
    EXPECT_EQ(answer["settings"]["default_mic_source_id"], nullptr);
}

TEST_F(MicChoiceOnSoundServer, SourceListEndsWithTheLoopbackMonitor) {
    auto list = ok("list_audio_sources");
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.back()["kind"], "monitor");
    EXPECT_EQ(list.back()["node_name"], "wasapi-loopback");
    bool found = false;
    for (const auto& s : list)
        if (s["node_name"] == mic_name) found = s["kind"] == "mic" && s["id"] == audio_engine::source_id_hash(mic_name);
    EXPECT_TRUE(found);
}

// The upgrade step that turns a stored source id into its key, over the real source list.
TEST_F(MicChoiceOnSoundServer, MigrationTurnsAStoredIdIntoItsKey) {
    namespace mig = app_core::migrations;
    const auto list = st::lister_of(ctx.audio);
    // Writes the old form, an id without a key, directly to the settings file, because the update
    // command would store the key itself. The lock ends with the lambda, before the migration
    // runs.
    auto store = [&](std::optional<std::uint32_t> id) {
        auto settings = app.load_machine_settings();
        settings.default_mic_key.reset();
        settings.default_mic_source_id = id;
        auto lock = app.lock_settings();
        ASSERT_TRUE(app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()));
    };
    struct Case {
        std::optional<std::uint32_t> id;
        std::optional<std::string> key;
    };
    // A known id becomes its key, while 12345 matches no source and leaves no key. The id is gone
    // afterwards in both cases.
    for (const auto& c : {Case{audio_engine::source_id_hash(mic_name), mic_name}, Case{12345, std::nullopt}}) {
        store(c.id);
        ASSERT_TRUE(mig::mic_id_to_key(app, list));
        const auto after = app.load_machine_settings();
        EXPECT_EQ(after.default_mic_key, c.key);
        EXPECT_FALSE(after.default_mic_source_id);
    }
}

}  // namespace

// The migration record, the runner's recording rules, the history and microphone steps, and the import
// of an older-layout vault's tags.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <set>
#include <thread>

#include "app_core/commands/vault/commands.hpp"
#include "app_core/startup/migrations.hpp"
#include "app_core/startup/wire.hpp"
#include "records/manifest.hpp"
#include "recording/mic/speech_levels.hpp"
#include "support/scoped_wiring.hpp"
#include "support/vault_fixture.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace mig = app_core::migrations;
namespace lc = app_core::commands::lifecycle;
using nlohmann::json;
using testing_support::read_file;
using namespace app_core_test;

// The explicit length of 11 keeps the NUL byte inside the string; without it the file would hold
// only the first byte. A record that does not parse counts as holding no ids, so the first save
// replaces it with a list of one.
TEST(MigrationRecord, RandomBytesAndRepeatedIds) {
    testing_support::TempDir dir;
    const auto path = dir.write("migrations.json", std::string("\x9f\x00{[garbage", 11));
    ASSERT_TRUE(mig::save_applied(path, "a"));
    EXPECT_EQ(read_file(path), "{\n  \"applied\": [\n    \"a\"\n  ]\n}");
    // Saving an id twice succeeds without adding it again. Ids stay in the order they were first
    // saved, so the reads give "a" then "b".
    ASSERT_TRUE(mig::save_applied(path, "a"));
    ASSERT_TRUE(mig::save_applied(path, "b"));
    EXPECT_EQ(mig::read_applied(path), (std::vector<std::string>{"a", "b"}));
    // Valid JSON of the wrong shape, a string where the list belongs, also reads as no ids and is
    // not an error.
    dir.write("text.json", R"({"applied":"a"})");
    EXPECT_TRUE(mig::read_applied(dir / "text.json").empty());
}

// A save reads the list, adds an id and writes it back. If two saves overlapped in that, one id
// would be lost, so four threads with ten distinct ids must leave exactly 4 * 10 = 40.
TEST(MigrationRecord, ConcurrentSavesKeepEveryId) {
    testing_support::TempDir dir;
    const auto path = dir / "migrations.json";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // A failing ASSERT returns from the lambda only, ending that one thread's loop; the
            // others go on and are still joined.
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(mig::save_applied(path, "id-" + std::to_string(t) + "-" + std::to_string(i)));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mig::read_applied(path).size(), 40u);
}

class HistoryStep : public ::testing::Test {
protected:
    // Must stay declared before app, which is built from its path; destruction runs in reverse, so
    // the folder outlives app.
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path(), {"desk", {}}};
};

// Entries differ only in their timestamp, so that field alone shows whether the order was kept.
json entry(int at) {
    return {{"at_unix_seconds", at}, {"session_id", "s"},     {"meeting_id", "m"},  {"meeting_title", "T"}, {"integration_id", "i"},
            {"integration_name", "N"}, {"kind", "webhook"}, {"payloads_sent", {"summary"}}, {"status", "ok"}};
}

// The new file must start from the legacy list only. What was already in the target folder moves
// away whole instead of being appended to: its line "partial" is not JSON and would make the parse
// loop below throw.
TEST_F(HistoryStep, MovesEntriesInOrderAndKeepsAnOlderFolderAside) {
    profile.write("integration_history.json", json::array({entry(1), entry(2), entry(3)}).dump());
    profile.write("integration_history/current.jsonl", "partial\n");
    ASSERT_TRUE(mig::integration_history_jsonl(app));
    EXPECT_FALSE(fs::exists(profile / "integration_history.json"));
    std::vector<int> order;
    std::istringstream lines(read_file(profile / "integration_history/current.jsonl"));
    // One entry per line, parsed on its own. The order 1, 2, 3 shows that the list was written
    // front to back.
    for (std::string line; std::getline(lines, line);) order.push_back(json::parse(line)["at_unix_seconds"]);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The folder's name has a varying end, so it is found by its prefix. Counting to exactly one
    // also shows that the step sets the old folder aside once.
    int old_folders = 0;
    for (const auto& e : fs::directory_iterator(profile.path()))
        if (e.path().filename().string().starts_with("integration_history.old-")) {
            ++old_folders;
            EXPECT_EQ(read_file(e.path() / "current.jsonl"), "partial\n");
        }
    EXPECT_EQ(old_folders, 1);
}

// An object where a list is expected cannot be converted, yet the step returns true. The text
// survives unchanged under the .bad name, and with the original name gone a second call finds no
// input.
TEST_F(HistoryStep, InvalidLegacyFileIsKeptAside) {
    profile.write("integration_history.json", R"({"not":"a list"})");
    ASSERT_TRUE(mig::integration_history_jsonl(app));
    EXPECT_EQ(read_file(profile / "integration_history.json.bad"), R"({"not":"a list"})");
    EXPECT_FALSE(fs::exists(profile / "integration_history.json"));
    ASSERT_TRUE(mig::integration_history_jsonl(app));  // nothing left to do
}

// ---- the runner and the import, through real unlocks -----------------------------------------

class Migrations : public VaultFixture {
protected:
    // The lambda reads the sources member when it is called, not now, so a test may replace the
    // list after SetUp and before its unlock. The profile folder has to exist before seal_vault
    // writes into it.
    void SetUp() override {
        fs::create_directories(profile());
        app_core::startup::wire({.sources = [this] { return sources; }});
    }
    // No backfill thread outlives its profile folder.
    void TearDown() override { EXPECT_TRUE(mig::wait_for_backfill(std::chrono::minutes(5))); }
    // Starts as a successful but empty list. Tests assign devices, or an error, to steer the
    // microphone step.
    audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>> sources = std::vector<audio_engine::SourceInfo>{};

    // Goes through the command by name, so the migrations start as part of an unlock and are not
    // called directly. A failing ASSERT leaves only this helper; the calling test carries on.
    void run_unlock(const std::string& pass = PASS_A) {
        auto r = app_core::commands::vault::run_vault_command("unlock_vault", app, vault, {{"passphrase", pass}});
        ASSERT_TRUE(r) << r.error().dump();
    }
    // Reads the file again on each call, so it also sees ids that the backfill thread has recorded
    // since.
    std::vector<std::string> applied() const { return mig::read_applied(mig::migrations_path(profile())); }
    bool has(const std::string& id) const {
        const auto ids = applied();
        return std::ranges::find(ids, id) != ids.end();
    }
    // Seals a plaintext as keys.vault.json, as an older build would have.
    void seal_vault(const json& plain) {
        // Sealed with PASS_A, the default passphrase of run_unlock, so tests that seal this way
        // can unlock without naming one.
        auto env = vault::seal(plain.dump(), PASS_A);
        ASSERT_TRUE(env);
        ASSERT_TRUE(app_core::state::write_envelope(profile(), *env));
    }
    // Version 2 with the tags inside the vault is what the import looks for; it moves them to
    // tags.json and raises the number to 3.
    json older_layout(const json& tags) {
        auto v = json::parse(EMPTY_KEYS);
        v["schema_version"] = 2;
        v["tags"] = tags;
        return v;
    }
};

json tag(const char* id, const char* name) {
    return {{"id", id}, {"name", name}, {"color_hex", "#112233"}, {"created_at_unix_seconds", 5}, {"use_count", 0}};
}

// No .migrated_v3 marker is written first, so the import is still due when the vault is unlocked
// and has to finish before the steps that re-seal the vault.
TEST_F(Migrations, OlderVaultKeepsItsTagsWithEveryMigrationPending) {
    const auto tags = json::array({tag("t1", "Sales"), tag("t2", "Ops"), tag("t3", "Hiring")});
    seal_vault(older_layout(tags));
    run_unlock();
    EXPECT_EQ(read_file(profile() / ".migrated_v3"), "1");
    const auto file = json::parse(read_file(profile() / "tags.json"));
    EXPECT_EQ(file["schema_version"], 1);
    // ASSERT, not EXPECT: indexing a const json array past its end is undefined, so the test must
    // stop here if tags are missing. The first and last names then show that the order was kept.
    ASSERT_EQ(file["tags"].size(), 3u);
    EXPECT_EQ(file["tags"][0]["name"], "Sales");
    EXPECT_EQ(file["tags"][2]["name"], "Hiring");
    // Opens the sealed file on disk again, so this checks what was written and not the unlocked
    // copy in memory.
    const auto plain = json::parse(opened_with(PASS_A));
    EXPECT_FALSE(plain.contains("tags"));
    EXPECT_EQ(plain["schema_version"], 3);
    // Purge, history and the machine's microphone step ran after the import.
    const auto ids = applied();
    EXPECT_TRUE(has(std::string(mig::PURGE_ID)));
    EXPECT_TRUE(has(std::string(mig::HISTORY_ID)));
    // The microphone id ends in the machine's name, so the step is recorded per machine and not
    // once for the whole profile.
    EXPECT_TRUE(has(std::string(mig::MIC_ID_PREFIX) + app.machine().name));
}

// The import is due here too, as there is no marker. It may raise the number to 3 but must not
// lower it: 7 stays 7.
TEST_F(Migrations, ANewerSchemaNumberIsKept) {
    auto v = json::parse(EMPTY_KEYS);
    v["schema_version"] = 7;
    seal_vault(v);
    run_unlock();
    EXPECT_EQ(json::parse(opened_with(PASS_A))["schema_version"], 7);
}

TEST_F(Migrations, ResealingStepsWaitUnrecordedWhileTheImportCannotFinish) {
    seal_vault(older_layout(json::array({tag("t1", "Sales")})));
    // A tags.json folder makes the import fail before its marker.
    fs::create_directories(profile() / "tags.json" / "x");
    run_unlock();
    // The marker is written only once the tags are out. While it is absent the vault holds the
    // only copy of them, so the purge, which re-seals the vault, must not be recorded as done.
    EXPECT_FALSE(fs::exists(profile() / ".migrated_v3"));
    EXPECT_NE(opened_with(PASS_A).find("Sales"), std::string::npos);  // the tags are still in the vault
    EXPECT_FALSE(has(std::string(mig::PURGE_ID)));
}

TEST_F(Migrations, MicIdWithoutAMatchingSourceIsDroppedAndRecorded) {
    seal_vault(json::parse(EMPTY_KEYS));
    auto stored = app.load_machine_settings();
    stored.default_mic_source_id = 12345;
    {
        // The block releases the settings lock before the unlock, whose microphone step changes
        // the same settings.
        auto lock = app.lock_settings();
        ASSERT_TRUE(app_core::settings::save_machine_settings(stored, app.settings_path(), app.machine()));
    }
    sources = std::vector<audio_engine::SourceInfo>{audio_engine::mic_source("mic.a", "A", 48000, 1)};
    run_unlock();
    const auto after = app.load_machine_settings();
    // An id that matches no source cannot be turned into a key, so both fields end up empty. That
    // is a final answer, and the step is recorded instead of being tried again.
    EXPECT_FALSE(after.default_mic_key);
    EXPECT_FALSE(after.default_mic_source_id);
    EXPECT_TRUE(has(std::string(mig::MIC_ID_PREFIX) + app.machine().name));

    // On another run with a matching id the key is taken.
    stored.default_mic_source_id = audio_engine::source_id_hash("mic.a");
    {
        auto lock = app.lock_settings();
        ASSERT_TRUE(app_core::settings::save_machine_settings(stored, app.settings_path(), app.machine()));
    }
    // Called directly because the unlock above has already recorded this step's id.
    ASSERT_TRUE(mig::mic_id_to_key(app, [this] { return sources; }));
    EXPECT_EQ(app.load_machine_settings().default_mic_key, "mic.a");
}

TEST_F(Migrations, AFailingPurgeIsRetriedAtEveryUnlockWhileLaterStepsRun) {
    seal_vault(json::parse(EMPTY_KEYS));
    // With the marker in place the import is not due, so the blocked re-seal affects only the
    // steps after it.
    dir.write("profile/.migrated_v3", "1");
    // The vault's temporary file cannot be created, so every re-seal fails.
    fs::create_directories(profile() / "keys.vault.json.tmp" / "x");
    // The second round shows that the failed purge neither gets recorded nor holds up the others.
    // Locking in between makes the next unlock start from a locked vault.
    for (int unlock = 0; unlock < 2; ++unlock) {
        run_unlock();
        lc::lock_vault(vault);
        EXPECT_FALSE(has(std::string(mig::PURGE_ID)));
        EXPECT_TRUE(has(std::string(mig::HISTORY_ID)));
        EXPECT_TRUE(has(std::string(mig::MIC_ID_PREFIX) + app.machine().name));
    }
}

TEST_F(Migrations, AFailingMicStepIsRetriedAtEveryUnlock) {
    seal_vault(json::parse(EMPTY_KEYS));
    // An error is not the same as an empty list. With the fixture's empty list the step is
    // recorded; with no list at all it cannot decide, so it stays unrecorded through both unlocks.
    sources = std::unexpected(audio_engine::AudioEngineError::pipewire("no server"));
    run_unlock();
    lc::lock_vault(vault);
    run_unlock();
    const auto ids = applied();
    EXPECT_FALSE(has(std::string(mig::MIC_ID_PREFIX) + app.machine().name));
    EXPECT_TRUE(has(std::string(mig::HISTORY_ID)));
    EXPECT_TRUE(has(std::string(mig::PURGE_ID)));
}

// One chunk of 40 s at 16 kHz: 20 s of the user speaking loudly with the far end silent, then 20 s of
// the far end playing while the microphone only hears a faint residue.
void write_chunk(const fs::path& chunk) {
    constexpr std::uint32_t rate = 16000;
    // 40 * 16000 = 640000 samples per track, and the change of speaker falls at sample 320000.
    std::vector<std::int16_t> mic(40 * rate), system(40 * rate);
    for (std::size_t i = 0; i < mic.size(); ++i) {
        const bool far_end = i >= 20 * rate;
        // A square wave that flips sign every 20 samples, so one period is 40 samples, or 400 Hz
        // at this rate.
        const std::int16_t tone = (i / 20) % 2 ? 1 : -1;
        // A square wave's RMS equals its amplitude: 9000 of 32768 is about -11 dBFS and 150 about
        // -47 dBFS, a gap wide enough to tell speech from residue.
        mic[i] = static_cast<std::int16_t>(tone * (far_end ? 150 : 9000));
        system[i] = static_cast<std::int16_t>(far_end ? tone * 9000 : 0);
    }
    fs::create_directories(chunk);
    ASSERT_TRUE(wav::write_wav_i16(chunk / "mic.wav", mic, rate));
    ASSERT_TRUE(wav::write_wav_i16(chunk / "system.wav", system, rate));
}

TEST_F(Migrations, BackfillTakesTheTenNewestSessionsOfAMicrophone) {
    seal_vault(json::parse(EMPTY_KEYS));
    dir.write("profile/.migrated_v3", "1");
    // Eleven sessions, tamsu-1001 to tamsu-1011, one more than the backfill takes, so exactly the
    // oldest must be missing.
    for (int n = 1; n <= 11; ++n) {
        const auto session = profile() / "sessions" / ("tamsu-" + std::to_string(1000 + n));
        dir.write("profile/sessions/tamsu-" + std::to_string(1000 + n) + "/manifest.json",
                  R"({"mic_source_description":"Desk Mic","chunks":[{"mic_voice_processed":false}]})");
        write_chunk(session / "chunks" / "0001");
    }
    // An imported meeting and an undecided session are never sampled.
    dir.write("profile/sessions/tamsu-import-5/manifest.json", R"({"mic_source_description":"Desk Mic","chunks":[]})");
    run_unlock();
    // The backfill works on its own thread and may still be running when the unlock returns, so
    // its id and levels can be read only after this wait.
    ASSERT_TRUE(mig::wait_for_backfill(std::chrono::minutes(5)));
    EXPECT_TRUE(has(std::string(mig::BACKFILL_ID)));
    const auto levels = recording::speech_levels::load(profile());
    // Levels are filed under the manifest's microphone description, which the eleven sessions
    // share.
    ASSERT_EQ(levels.devices.count("Desk Mic"), 1u);
    const auto& history = levels.devices.at("Desk Mic").history;
    ASSERT_EQ(history.size(), 10u);
    std::set<std::int64_t> at;
    for (const auto& s : history) {
        at.insert(s.at_unix);
        // The sample's time comes from the number in the session id: tamsu-1002 gives 1002.
        EXPECT_EQ(s.session_id, "tamsu-" + std::to_string(s.at_unix));
        // Speech levels are negative dBFS, so a missing residue, read as 0, fails the comparison.
        // The line therefore also proves that a residue was measured.
        EXPECT_GT(s.speech_dbfs, s.residue_dbfs.value_or(0.0f));
    }
    EXPECT_EQ(at.count(1001), 0u);  // the oldest is left out
    // The set is sorted, so its first element is the oldest session taken: 1002 to 1011 makes ten.
    EXPECT_EQ(*at.begin(), 1002);
}

TEST_F(Migrations, TwoUnlocksDuringASlowBackfillStartOneThread) {
    seal_vault(json::parse(EMPTY_KEYS));
    dir.write("profile/.migrated_v3", "1");
    std::atomic<int> starts{0};
    std::promise<void> release;
    // A shared future can be copied into the hook and waited on more than once, so a wrongly
    // started second thread would block as well and be counted.
    std::shared_future<void> released = release.get_future().share();
    app_core_test::ScopedWiring held_at_start([&](app_core::wiring::Wiring& w) {
        w.backfill_start = [&, released] {
            ++starts;
            released.wait();
        };
    });
    run_unlock();
    lc::lock_vault(vault);
    run_unlock();
    // The first thread is still held in the hook, so the second unlock met a running backfill. The
    // id is recorded only when the work ends.
    EXPECT_TRUE(mig::backfill_running());
    EXPECT_FALSE(has(std::string(mig::BACKFILL_ID)));
    // Must come before the wait, or the held thread could never finish and the wait would run its
    // full five minutes.
    release.set_value();
    ASSERT_TRUE(mig::wait_for_backfill(std::chrono::minutes(5)));
    EXPECT_EQ(starts.load(), 1);
    EXPECT_TRUE(has(std::string(mig::BACKFILL_ID)));
}

}  // namespace

namespace {

TEST_F(Migrations, FreshProfileRunsAllFive) {
    seal_vault(json::parse(EMPTY_KEYS));
    run_unlock();
    // The other four steps are done when the unlock returns; only the backfill's id arrives later,
    // from its thread.
    ASSERT_TRUE(mig::wait_for_backfill(std::chrono::minutes(5)));
    for (const std::string& id : {std::string(mig::CONTACTS_ID), std::string(mig::PURGE_ID), std::string(mig::HISTORY_ID),
                                 std::string(mig::MIC_ID_PREFIX) + app.machine().name, std::string(mig::BACKFILL_ID)})
        EXPECT_TRUE(has(id)) << id;
}

TEST_F(Migrations, AVoiceprintAndASpeakerOfOneNameShareAContact) {
    auto keys = json::parse(EMPTY_KEYS);
    keys["voiceprints"] = json::array({{{"id", "vp1"}, {"display_name", "Ann"}, {"created_at_unix_seconds", 1}}});
    seal_vault(keys);
    dir.write("profile/.migrated_v3", "1");
    records::SessionManifest manifest;
    manifest.session_id = "tamsu-1";
    // Differs from the voiceprint's "Ann" in case and by a trailing space, so it matches only if
    // names are normalized before comparing.
    manifest.speaker_map.push_back(records::SpeakerLabel{.cluster_id = 0, .display_name = "ann "});
    manifest.speaker_map.push_back(records::SpeakerLabel{.cluster_id = 1, .display_name = "Bob"});
    auto text = manifest.to_json_pretty();
    ASSERT_TRUE(text);
    dir.write("profile/sessions/tamsu-1/manifest.json", *text);
    run_unlock();
    ASSERT_TRUE(has(std::string(mig::CONTACTS_ID)));
    const auto book = json::parse(read_file(profile() / "contacts.json"));
    // Bob has no voiceprint, and a speaker label alone makes no contact, so the book holds one. It
    // keeps the voiceprint's spelling, "Ann".
    ASSERT_EQ(book["contacts"].size(), 1u);
    const std::string id = book["contacts"][0]["id"];
    EXPECT_EQ(book["contacts"][0]["display_name"], "Ann");
    // The same contact id has to appear in three places: the contact book, the sealed vault and
    // the session's manifest.
    EXPECT_EQ(json::parse(opened_with(PASS_A))["voiceprints"][0]["contact_id"], id);
    const auto saved = json::parse(read_file(profile() / "sessions/tamsu-1/manifest.json"));
    EXPECT_EQ(saved["speaker_map"][0]["contact_id"], id);
    // The unmatched speaker's contact_id is present and null, not left out.
    EXPECT_EQ(saved["speaker_map"][1]["contact_id"], nullptr);
}

}  // namespace

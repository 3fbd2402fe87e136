// The profile's writers with a second name of an outside file, or a FIFO, planted at the name each
// opens, at the moment before it opens it (as a watcher of the folder would): the log, the calendar
// cache's temporary file, a model download's .part and the staged notes.md of the two importers.
// Each refuses, names the path in one warning, leaves the outside file as it was and returns.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

#include "app_core/commands/calendar/cache.hpp"
#include "app_core/commands/import/import.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/logging.hpp"
#include "app_core/models.hpp"
#include "support/model_server.hpp"
#include "support/scoped_env.hpp"
#include "support/sha256_text.hpp"
#include "support/vault_fixture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/log_lines.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using Step = syncsafe::seam::Step;

const auto DAY = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{12};

struct Kind {
    const char* name;
    void (*plant)(const fs::path& outside, const fs::path& at);
    const char* warning;  // after "syncsafe: <path> "
};

const Kind KINDS[] = {
    {"hard link", [](const fs::path& outside, const fs::path& at) { fs::create_hard_link(outside, at); },
     "has other names (a hard link); not written"},
    {"fifo", [](const fs::path&, const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is not a regular file; not written"},
};

class PlantedWriters : public app_core_test::VaultFixture {
protected:
    providers_local_test::ModelServer server;
    app_core_test::ScopedEnv env{{"TAMSU_MODEL_HUB_URL", server.url("/hub")},
                                 {"TAMSU_WHISPER_MODEL_DIR", std::nullopt},
                                 {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt}};
    fs::path outside = dir / "outside.txt";

    void SetUp() override {
        ASSERT_TRUE(app_core::commands::lifecycle::init_vault(app, vault, app_core_test::PASS_A));
        dir.write("outside.txt", "outside\n");
        const std::string body(300000, 'm');
        server.serve("/hub/ggml-base.en.bin", {body});
        seams.digests["ggml-base.en.bin"] = providers_local_test::sha256_text(body);
        seams.sleep = [](std::chrono::milliseconds) {};
        std::vector<std::int16_t> tone(16000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
        ASSERT_TRUE(wav::write_wav_i16(audio, tone, 16000));
    }

    app_core::models::DownloadSeams seams;
    fs::path audio = dir / "tone.wav";
};

// What the writers need of the test's profile.
struct Profile {
    fs::path dir;
    app_core::state::AppState& app;
    app_core::state::VaultState& vault;
    const app_core::models::DownloadSeams& seams;
    fs::path audio;
};

struct Writer {
    const char* name;
    // Whether a path the seam is told of is the name this writer opens.
    std::function<bool(const fs::path& profile, const fs::path& path)> is_target;
    // Runs the writer; its outcome is checked by what it left.
    std::function<void(Profile& p)> run;
    // What the writer must have left in the profile besides the planted name.
    std::function<void(const Profile& p)> check;
};

bool is_staged_notes(const fs::path& profile, const fs::path& path) {
    return path.filename() == "notes.md" && path.parent_path().parent_path() == profile / "sessions/.staging";
}

std::size_t sessions_in(const fs::path& profile) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(profile / "sessions")) n += e.path().filename().string().front() != '.';
    return n;
}

const Writer WRITERS[] = {
    {"log",
     [](const fs::path& profile, const fs::path& path) {
         return path == profile / "logs" / ("tamsu-host-" + app_core::logging::local_date(DAY) + ".log");
     },
     [](Profile& p) {
         app_core::logging::FileLog log(p.dir / "logs", "host", false, [] { return DAY; }, [](std::string_view) {});
         // A second line asks for the file again: what was refused stays refused for the day.
         log.record(logging::Level::Info, "probe", "a line");
         log.record(logging::Level::Info, "probe", "another line");
     },
     [](const Profile&) {}},
    {"calendar temporary",
     [](const fs::path& profile, const fs::path& path) { return path == profile / "calendar/events.json.tmp"; },
     [](Profile& p) { EXPECT_FALSE(app_core::commands::calendar::save_cache(p.dir, p.vault, records::CalendarCache{})); },
     [](const Profile& p) { EXPECT_FALSE(fs::exists(p.dir / "calendar/events.json")); }},
    {"model part",
     [](const fs::path& profile, const fs::path& path) { return path == profile / "models/ggml-base.en.bin.part"; },
     [](Profile& p) {
         app_core::events::EventBus bus;
         EXPECT_FALSE(app_core::models::download_asr_model(p.app, bus, "req", "ggml-base.en.bin", p.seams));
     },
     [](const Profile& p) { EXPECT_FALSE(fs::exists(p.dir / "models/ggml-base.en.bin")); }},
    {"note session notes", is_staged_notes,
     [](Profile& p) { EXPECT_FALSE(app_core::commands::import::create_note_session(p.app, {"Title", "my notes", {}})); },
     [](const Profile& p) { EXPECT_EQ(sessions_in(p.dir), 0u); }},
    {"imported audio notes", is_staged_notes,
     [](Profile& p) {
         records::ImportAudioRequest r;
         r.audio_path = p.audio.string();
         r.notes_md = "my notes";
         EXPECT_FALSE(app_core::commands::import::import_audio_meeting(p.app, r));
     },
     [](const Profile& p) { EXPECT_EQ(sessions_in(p.dir), 0u); }},
};

TEST_F(PlantedWriters, RefuseWhatIsPlantedAtTheirNameAndLeaveTheOutsideFileAlone) {
    for (const auto& w : WRITERS) {
        for (const auto& kind : KINDS) {
            SCOPED_TRACE(std::string(w.name) + ", " + kind.name);
            fs::create_directories(profile() / "sessions");
            std::mutex mutex;
            std::vector<fs::path> planted;
            testing_support::LogLines logs;
            {
                syncsafe::seam::Scoped seam([&](Step step, const fs::path& path) {
                    if (step != Step::Write && step != Step::Create && step != Step::OpenAppend) return 0;
                    std::lock_guard lock(mutex);
                    if (!w.is_target(profile(), path) || !planted.empty()) return 0;
                    fs::create_directories(path.parent_path());
                    kind.plant(outside, path);
                    planted.push_back(path);
                    return 0;
                });
                Profile here{profile(), app, vault, seams, audio};
                w.run(here);
            }
            ASSERT_EQ(planted.size(), 1u) << "the writer never opened its file";
            EXPECT_EQ(testing_support::read_file(outside), "outside\n");
            EXPECT_EQ(logs.matching("WARN syncsafe syncsafe: " + planted[0].string() + " " + kind.warning).size(), 1u);
            w.check(Profile{profile(), app, vault, seams, audio});
            // The next row starts from a clean profile folder beside the same vault.
            std::error_code ec;
            for (const char* folder : {"logs", "calendar", "models", "sessions"}) fs::remove_all(profile() / folder, ec);
        }
    }
}

}  // namespace

// Every operation that changes which meetings carry which tags, killed before each of its store
// steps in turn (and a whole-folder removal also killed half done): before any sweep a reader of the
// tags shows every count equal to the meetings carrying the tag, and after the start-up sweep so does
// tags.json itself. Nothing is left unlisted beside the library, and a cancelled recording is listed
// whole (every chunk file it names on disk) or gone.
#include <gtest/gtest.h>

#include <map>

#include "app_core/commands/import/import.hpp"
#include "app_core/commands/library/delete_session.hpp"
#include "app_core/commands/library/tags.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/file_cache.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/sessions/session_staging.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "support/kill_points.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tags = app_core::commands::library;
namespace sessions = app_core::sessions;
using app_core_test::StoreStep;

constexpr const char* A = "tag-a";
constexpr const char* B = "tag-b";

// Three meetings carrying A, A and B, and nothing; a recording stopped with A picked in the form
// (its cancel is one of the operations), and one the recorder has just made, before its form.
void write_library(const fs::path& profile) {
    const std::map<std::string, std::vector<std::string>> carried = {{"s1", {A}}, {"s2", {A, B}}, {"s3", {}}, {"rec", {A}}, {"new", {}}};
    for (const auto& [id, ids] : carried) {
        const fs::path dir = app_core_test::make_session(profile, id, id == "rec" ? 2 : 1, 1);
        ASSERT_TRUE(records::update_manifest(dir, [&](records::SessionManifest& m) { m.tag_ids = ids; }));
    }
    records::TagsFile file;
    file.tags = {{A, "A", "#123456", std::nullopt, std::nullopt, 1, 3}, {B, "B", "#123456", std::nullopt, std::nullopt, 1, 1}};
    ASSERT_TRUE(app_core::file_cache::save_tags(profile, file));
}

// Each stored count against the meetings whose manifest names the tag.
void expect_counts_of_carriers(const fs::path& profile, const std::vector<records::Tag>& listed, const char* seen_by) {
    for (const auto& t : listed)
        EXPECT_EQ(t.use_count, sessions::sessions_using_tag(profile, t.id).size()) << t.id << " as " << seen_by << " sees it";
}

std::vector<records::Tag> stored_tags(const fs::path& profile) {
    auto file = records::TagsFile::deserialize(testing_support::read_file(profile / "tags.json"));
    EXPECT_TRUE(file) << file.error();
    return file ? file->tags : std::vector<records::Tag>{};
}

// After the sweep: no folder beside the library, and the recording either whole or gone.
void expect_library_whole(const fs::path& profile) {
    for (const auto& e : fs::directory_iterator(profile / "sessions")) {
        const std::string name = e.path().filename().string();
        if (name == sessions::STAGING_FOLDER || name == sessions::TRASH_FOLDER)
            EXPECT_TRUE(fs::is_empty(e.path())) << e.path();
        else
            EXPECT_TRUE(fs::is_regular_file(e.path() / "manifest.json")) << "unlisted " << e.path();
    }
    const fs::path rec = profile / "sessions/rec";
    if (!fs::exists(rec)) return;
    auto m = records::load_manifest(rec);
    ASSERT_TRUE(m) << m.error().message;
    for (const auto& c : m->chunks)
        for (const std::string& rel : {std::string(c.mic_wav_relative), std::string(c.system_wav_relative)})
            EXPECT_TRUE(fs::is_regular_file(rec / rel)) << "listed, without " << rel;
}

struct Operation {
    const char* name;
    std::function<void(app_core::state::AppState&)> run;
};

std::vector<Operation> operations(const fs::path& audio) {
    return {
        {"AssignAdding", [](auto& app) { (void)tags::assign_tags(app.profile_dir(), "s3", {B, A}); }},
        {"AssignDropping", [](auto& app) { (void)tags::assign_tags(app.profile_dir(), "s2", {B}); }},
        {"MetadataUpdate", [](auto& app) {
             records::SessionMetaUpdate req;
             req.session_id = "s1";
             req.tag_ids = std::vector<std::string>{B};
             (void)sessions::update_meta(app.profile_dir(), req, 1'700'000'000);
         }},
        {"DeleteSession", [](auto& app) { (void)tags::delete_session(app, "s2"); }},
        {"DeleteTagForced", [](auto& app) { (void)tags::delete_tag(app.profile_dir(), A, true); }},
        {"ImportMarkdown", [](auto& app) {
             app_core::commands::import::ImportSessionRequest req;
             req.notes_md = "notes";
             req.tag_ids = {A, B};
             (void)app_core::commands::import::import_session(app, req);
         }},
        {"ImportAudio", [audio](auto& app) {
             records::ImportAudioRequest req;
             req.audio_path = audio.string();
             req.tag_ids = {A};
             (void)app_core::commands::import::import_audio_meeting(app, req);
         }},
        {"Note", [](auto& app) { (void)app_core::commands::import::create_note_session(app, {std::nullopt, "n", {B}}); }},
        {"RecordForm", [](auto& app) {
             app_core::commands::recording::StartRequest req;
             req.tag_ids = {A, B};
             (void)app_core::commands::recording::write_record_form(app.profile_dir(), app.profile_dir() / "sessions/new", req);
         }},
        {"CancelRecording", [](auto& app) { app_core::commands::recording::discard_recorded_folder(app.profile_dir() / "sessions/rec"); }},
    };
}

class TagCountKills : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        audio = root / "meeting.wav";
        ASSERT_TRUE(wav::write_wav_i16(audio, app_core_test::tone(2, 300, 5000), 16000));
        write_library(root / "template");
    }
    // A copy of the library as written once (copied without syncs: the kills are of a process, not
    // of the machine).
    fs::path fresh(const std::string& name) {
        const fs::path profile = root / name;
        fs::copy(root / "template", profile, fs::copy_options::recursive);
        return profile;
    }

    testing_support::TempDir root;
    fs::path audio;
};

TEST_P(TagCountKills, EveryStepIsAKillPointAfterWhichTheCountsAreTheCarriers) {
    const Operation op = operations(audio)[GetParam()];
    const fs::path clean = fresh("clean");
    const auto steps = app_core_test::steps_of([&] {
        app_core::state::AppState app(clean);
        op.run(app);
    });
    ASSERT_FALSE(steps.empty());
    // The operation changes a count, so a kill that kept the old one would show.
    EXPECT_NE(stored_tags(clean), stored_tags(fresh("before")));

    for (std::size_t at = 1; at <= steps.size(); ++at) {
        for (const bool half : {false, true}) {
            if (half && steps[at - 1].kind != syncsafe::seam::Step::RemoveDirAll) continue;
            SCOPED_TRACE(::testing::Message() << op.name << " killed before step " << at << " of " << steps.size() << ": "
                                              << app_core_test::step_text(steps[at - 1]) << (half ? ", half done" : ""));
            const fs::path profile = fresh("kill-" + std::to_string(at) + (half ? "h" : ""));
            const auto half_done = [](syncsafe::seam::Step, const fs::path& path) { app_core_test::remove_half(path); };
            EXPECT_TRUE(app_core_test::killed_at([&] {
                app_core::state::AppState app(profile);
                op.run(app);
            }, at, half ? app_core_test::BeforeKill(half_done) : app_core_test::BeforeKill{}));

            // A reader before any sweep, on a copy: the sweep below must find the kill's state itself.
            const fs::path copy = root / ("copy-" + std::to_string(at) + (half ? "h" : ""));
            fs::copy(profile, copy, fs::copy_options::recursive);
            auto listed = tags::list_tags(copy);
            ASSERT_TRUE(listed) << listed.error().message();
            expect_counts_of_carriers(copy, *listed, "a reader");

            app_core_test::run_startup_sweep(profile);
            expect_counts_of_carriers(profile, stored_tags(profile), "tags.json after the sweep");
            expect_library_whole(profile);
            fs::remove_all(profile);
            fs::remove_all(copy);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, TagCountKills, ::testing::Range<std::size_t>(0, 10), [](const auto& info) {
    return std::string(operations({})[info.param].name);
});

}  // namespace

// Split, truncation, deletion and audio import killed at seeded moments: each runs in a forked child
// that SIGKILLs itself at the Nth step of the file store (the seam sees every write, rename, removal
// and sync), then the start-up sweep runs and the library must hold exactly the state before or the
// state after: every sample of every track counted once, manifests naming only chunk files that
// exist, nothing unlisted left beside them. The schedule is drawn from a fixed seed; a split and the
// sweep's recovery of it are also killed at every one of their steps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "app_core/commands/import/import.hpp"
#include "app_core/commands/library/cut_journal.hpp"
#include "app_core/commands/library/delete_session.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_staging.hpp"
#include "app_core/commands/library/split_session.hpp"
#include "app_core/commands/library/truncate_session.hpp"
#include "support/kill_points.hpp"
#include "support/session_fixture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = app_core::commands::library;
namespace sessions = app_core::sessions;
using app_core_test::killed_at;
using app_core_test::step_text;
using app_core_test::steps_of;
using app_core_test::StoreStep;
using records::TrackKind;

constexpr std::int64_t T = 1'700'000'000;
constexpr int KILLS = 30;

std::vector<std::int16_t> ramp(std::size_t n, int salt) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((i * 13 + static_cast<std::size_t>(salt)) % 20011);
    return v;
}

// Three chunks of 2 s on both tracks, transcribed, with a summary the user edited.
void write_meeting(const fs::path& profile) {
    app_core_test::SessionWriter w(profile / "sessions" / "s1", "s1");
    w.manifest.created_at_unix_seconds = T;
    w.manifest.finalized_at_unix_seconds = T + 10;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        w.add_chunk(k, 2 * (k - 1), ramp(32000, static_cast<int>(k)), ramp(32000, static_cast<int>(k + 7)), 2);
        w.manifest.chunks.back().ended_at_unix_seconds = T + 2 * k;
        w.track(k, TrackKind::mic).segments = {app_core_test::segment(100, 400, "early"), app_core_test::segment(1500, 1900, "late")};
    }
    w.write();
    ASSERT_TRUE(syncsafe::write_atomic(profile / "sessions/s1/summary.json",
                                       R"({"schema_version":1,"session_id":"s1","provider":"p","model":"m","generated_at_unix_seconds":1,)"
                                       R"("source_inputs_hash":"","structured":{"tldr":"","action_items":[],"decisions":[],"open_questions":[],"key_topics":[]},)"
                                       R"("markdown":"My own words.","user_edited":true})"));
    ASSERT_TRUE(syncsafe::write_atomic(profile / "sessions/s1/live_transcript.jsonl", "{\"start_ms\":100}\n{\"start_ms\":5000}\n"));
}

std::uint64_t samples_in(const fs::path& wav) {
    auto read = wav::read_wav_i16(wav);
    return read ? read->samples.size() : 0;
}

// What the library holds, and what lies on disk beside it.
struct Totals {
    std::uint64_t listed_mic = 0, listed_system = 0;  // through the listed manifests
    std::uint64_t on_disk = 0;                        // every WAV under sessions/
    std::size_t sessions = 0;
    // Listed samples per chunk track ("0002/mic.wav"), summed over the sessions listing it: a split
    // cut chunk's head and tail add up to the whole.
    std::map<std::string, std::uint64_t> per_chunk;
    bool operator==(const Totals&) const = default;
};

Totals totals_of(const fs::path& profile) {
    Totals t;
    const fs::path sessions = profile / "sessions";
    auto dirs = app_core::sessions::list_session_dirs(sessions);
    EXPECT_TRUE(dirs);
    std::set<fs::path> listed(dirs->begin(), dirs->end());
    t.sessions = listed.size();
    for (const auto& dir : listed) {
        auto m = records::SessionManifest::from_json(*syncsafe::read(dir / "manifest.json"));
        EXPECT_TRUE(m) << dir;
        if (!m) continue;
        std::set<std::string> folders;
        for (const auto& c : m->chunks) {
            for (auto [rel, sum] : {std::pair{std::string(c.mic_wav_relative), &t.listed_mic}, std::pair{std::string(c.system_wav_relative), &t.listed_system}}) {
                if (!fs::exists(dir / rel)) {
                    // An import names a mic track it never writes.
                    EXPECT_TRUE(rel.ends_with("mic.wav") && dir.filename().string().starts_with("tamsu-import-")) << dir / rel;
                    continue;
                }
                const std::uint64_t n = samples_in(dir / rel);
                *sum += n;
                const fs::path track(rel);
                t.per_chunk[(track.parent_path().filename() / track.filename()).string()] += n;
            }
            folders.insert(fs::path(std::string(c.mic_wav_relative)).parent_path().filename().string());
        }
        EXPECT_FALSE(session::cut_interrupted(dir)) << dir;
        EXPECT_FALSE(fs::exists(dir / session::CUT_STAGING)) << dir;
        if (fs::exists(dir / "chunks")) {
            for (const auto& e : fs::directory_iterator(dir / "chunks")) {
                EXPECT_TRUE(folders.contains(e.path().filename().string())) << e.path();
            }
        }
    }
    for (const auto& e : fs::directory_iterator(sessions)) {
        const auto name = e.path().filename().string();
        if (name == sessions::STAGING_FOLDER || name == sessions::TRASH_FOLDER) {
            EXPECT_TRUE(fs::is_empty(e.path())) << e.path();
            continue;
        }
        EXPECT_TRUE(listed.contains(e.path())) << "unlisted " << e.path();
    }
    for (const auto& e : fs::recursive_directory_iterator(sessions)) {
        if (!e.is_regular_file()) continue;
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        if (e.path().extension() == ".wav") t.on_disk += samples_in(e.path());
    }
    return t;
}

// A whole-folder removal left half done: every other file gone, the folder's mark among the first.
void half_removal(syncsafe::seam::Step kind, const fs::path& path) {
    if (kind == syncsafe::seam::Step::RemoveDirAll)
        app_core_test::remove_half(path, [](const fs::path& f) { return f.filename().string().starts_with(session::SPLIT_SOURCE_MARK); });
}

void sweep(const fs::path& profile) { app_core_test::run_startup_sweep(profile); }

struct Operation {
    const char* name;
    std::function<void(app_core::state::AppState&)> run;
    // A retry in a fresh process after the kill, before any sweep: true when it may be made.
    bool retried;
};

class KilledOperation : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        audio = root / "meeting.wav";
        ASSERT_TRUE(wav::write_wav_i16(audio, ramp(48000, 3), 16000));
    }

    fs::path fresh_profile(const std::string& name) {
        const fs::path profile = root / name;
        write_meeting(profile);
        return profile;
    }

    Operation operation() const {
        const std::string audio_path = audio.string();
        switch (GetParam()) {
            case 0: return {"split", [](auto& app) { (void)session::split_session_at(app, "s1", 3000); }, true};
            case 1: return {"truncate", [](auto& app) { (void)session::truncate_session_after(app, "s1", 3000); }, true};
            case 2: return {"delete", [](auto& app) { (void)session::delete_session(app, "s1"); }, true};
            default:
                return {"import", [audio_path](auto& app) {
                            records::ImportAudioRequest req;
                            req.audio_path = audio_path;
                            req.notes_md = "notes";
                            (void)app_core::commands::import::import_audio_meeting(app, req);
                        },
                        false};
        }
    }

    testing_support::TempDir root;
    fs::path audio;
};

TEST_P(KilledOperation, EveryKillLeavesTheStateBeforeOrAfterOnceSwept) {
    const Operation op = operation();
    const Totals before = totals_of(fresh_profile("before"));

    // The clean run: its totals, and the number of store steps a kill can fall between.
    const fs::path clean = fresh_profile("clean");
    int steps = 0;
    {
        app_core::state::AppState app(clean);
        steps = static_cast<int>(steps_of([&] { op.run(app); }).size());
    }
    sweep(clean);
    const Totals after = totals_of(clean);
    ASSERT_NE(after, before);
    ASSERT_GT(steps, 3);

    std::mt19937 schedule(9100 + GetParam());
    std::uniform_int_distribution<int> at(1, steps);
    for (int k = 0; k < KILLS; ++k) {
        const int kill_at = at(schedule);
        SCOPED_TRACE(::testing::Message() << op.name << " killed at step " << kill_at << " of " << steps << " (run " << k << ")");
        const fs::path profile = fresh_profile("run" + std::to_string(k));
        EXPECT_TRUE(killed_at([&] {
            app_core::state::AppState app(profile);
            op.run(app);
        }, static_cast<std::size_t>(kill_at)));
        if (k % 3 == 1) {
            // The sweep itself is killed once before it runs whole: its recovery can be repeated.
            (void)killed_at([&] { app_core::commands::library::recover_interrupted_operations(profile); }, static_cast<std::size_t>(1 + k % 5));
        }
        const bool retry = op.retried && k % 3 == 2;
        if (retry) {
            // A retry before any sweep finishes the interrupted one, then succeeds or says it was done.
            app_core::state::AppState app(profile);
            op.run(app);
        }
        sweep(profile);
        const Totals now = totals_of(profile);
        EXPECT_EQ(now.on_disk, now.listed_mic + now.listed_system);
        if (retry)
            EXPECT_EQ(now, after);
        else
            EXPECT_TRUE(now == before || now == after) << "mic " << now.listed_mic << " system " << now.listed_system << " disk " << now.on_disk
                                                        << " sessions " << now.sessions;
        fs::remove_all(profile);
    }
}

// Every step of the file store a split takes, and every step the sweep's recovery of it takes, as a
// kill point: the split (or the recovery) is killed just before that step, the cut recovery runs, and
// the library holds the state before or after with no folder left over. Where the split was undone,
// the same split made again takes the new session's own name, not "-2". A removal of a whole folder
// is also killed half done (every other file gone, the folder's mark among the first).
class KilledSplit : public ::testing::Test {
protected:
    static constexpr std::uint64_t CUT_MS = 3000;  // 1 s into the second chunk
    static constexpr const char* NEW_ID = "tamsu-1700000003";

    fs::path fresh(const std::string& name) {
        const fs::path profile = root.path() / name;
        write_meeting(profile);
        return profile;
    }
    static std::function<void()> split_of(const fs::path& profile) {
        return [profile] {
            app_core::state::AppState app(profile);
            (void)session::split_session_at(app, "s1", CUT_MS);
        };
    }
    static std::function<void()> recovery_of(const fs::path& profile) {
        return [profile] { session::recover_interrupted_operations(profile); };
    }
    // After the recovery: the state before (and the split made again is named as the first was) or after.
    void expect_before_or_after(const fs::path& profile) {
        session::recover_interrupted_operations(profile);
        const Totals now = totals_of(profile);
        EXPECT_EQ(now.on_disk, now.listed_mic + now.listed_system);
        // A split, whole or undone, neither loses nor doubles a sample of any chunk.
        EXPECT_EQ(now.per_chunk, before.per_chunk);
        if (now == before) {
            app_core::state::AppState app(profile);
            auto again = session::split_session_at(app, "s1", CUT_MS);
            ASSERT_TRUE(again) << again.error().message();
            EXPECT_EQ(again->new_session_id, NEW_ID);
        } else {
            EXPECT_EQ(now, after) << "mic " << now.listed_mic << " system " << now.listed_system << " disk " << now.on_disk;
        }
    }

    void SetUp() override {
        before = totals_of(fresh("before"));
        const fs::path clean = fresh("clean");
        split = steps_of(split_of(clean));
        session::recover_interrupted_operations(clean);
        after = totals_of(clean);
        ASSERT_NE(after, before);
    }

    testing_support::TempDir root;
    Totals before, after;
    std::vector<StoreStep> split;
};

TEST_F(KilledSplit, EveryStepOfTheSplitIsAKillPointTheSweepRecovers) {
    ASSERT_GT(split.size(), 10u);
    for (std::size_t at = 1; at <= split.size(); ++at) {
        SCOPED_TRACE(::testing::Message() << "split killed before step " << at << " of " << split.size() << ": " << step_text(split[at - 1]));
        const fs::path profile = fresh("split-" + std::to_string(at));
        EXPECT_TRUE(killed_at(split_of(profile), at));
        expect_before_or_after(profile);
        fs::remove_all(profile);
    }
}

TEST_F(KilledSplit, EveryStepOfTheSweepsRollBackAndRollForwardIsAKillPoint) {
    // The split's states the recovery starts from: its folder mark half written, everything built
    // aside with the journal still in "prepare", and the journal just marked "commit".
    auto index_of = [&](auto pred) {
        auto it = std::ranges::find_if(split, pred);
        EXPECT_NE(it, split.end());
        return static_cast<std::size_t>(it - split.begin()) + 1;
    };
    const std::size_t mark = index_of([](const StoreStep& s) { return s.kind == syncsafe::seam::Step::Rename && s.path.filename() == session::SPLIT_SOURCE_MARK; });
    std::size_t commit = 0;
    for (std::size_t i = 0; i < split.size(); ++i)
        if (split[i].kind == syncsafe::seam::Step::Rename && split[i].path.filename() == session::CUT_JOURNAL) commit = i + 1;
    ASSERT_GT(commit, mark);
    for (const auto& [state, split_at] : {std::pair{"mark half written", mark}, std::pair{"built aside", commit}, std::pair{"committed", commit + 1}}) {
        const fs::path model = fresh(std::string("model-") + std::to_string(split_at));
        ASSERT_TRUE(killed_at(split_of(model), split_at));
        const auto recovery = steps_of(recovery_of(model));
        ASSERT_FALSE(recovery.empty());
        for (std::size_t at = 1; at <= recovery.size(); ++at) {
            for (const bool half : {false, true}) {
                if (half && recovery[at - 1].kind != syncsafe::seam::Step::RemoveDirAll) continue;
                SCOPED_TRACE(::testing::Message() << "split " << state << ", recovery killed before step " << at << " of " << recovery.size() << ": "
                                                  << step_text(recovery[at - 1]) << (half ? ", half done" : ""));
                const fs::path profile = fresh("sweep-" + std::to_string(split_at) + "-" + std::to_string(at) + (half ? "h" : ""));
                ASSERT_TRUE(killed_at(split_of(profile), split_at));
                EXPECT_TRUE(killed_at(recovery_of(profile), at, half ? half_removal : app_core_test::BeforeKill{}));
                expect_before_or_after(profile);
                fs::remove_all(profile);
            }
        }
    }
}

TEST_F(KilledSplit, AFolderAnEarlierRecoveryLeftIsRemovedAndTheNameIsFreeAgain) {
    // What an earlier build's roll-back left for good: the reserved folder without its journal, with
    // only its mark's temporary file, or with the pending manifest and transcripts beside the mark.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "marked, with its pending files" : "the mark's temporary file alone");
        const fs::path profile = fresh(whole ? "left-whole" : "left-mark");
        const fs::path left = profile / "sessions" / NEW_ID;
        fs::create_directories(left);
        std::ofstream(left / (whole ? ".split-source" : ".split-source.tmp")) << "s1";
        if (whole)
            for (const char* name : {"manifest.pending.json", "transcript.json"}) std::ofstream(left / name) << "{}";
        // A listed session is never such a folder, whatever it holds.
        const fs::path listed = profile / "sessions" / "tamsu-1700000099";
        fs::create_directories(listed);
        for (const char* name : {".split-source", "manifest.json"}) std::ofstream(listed / name) << "s1";
        session::recover_interrupted_operations(profile);
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(listed / "manifest.json"));
        fs::remove_all(listed);
        expect_before_or_after(profile);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, KilledOperation, ::testing::Values(0, 1, 2, 3), [](const auto& info) {
    return std::string(std::array{"Split", "Truncate", "Delete", "Import"}[info.param]);
});

}  // namespace

// The three importers against a fixed clock: the manifest each builds, the files beside it, what is
// trimmed and what is kept as given, the audio chunk's whole seconds, two imports within one second,
// and the audio command's event and hand-off.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <functional>

#include "app_core/commands/import/import.hpp"
#include "records/manifest_store.hpp"
#include "records/summary.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_wiring.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace imp = app_core::commands::import;
namespace pl = app_core::commands::pipeline;
using testing_support::read_file;

// Signed like the manifest's times it is compared with. Every id and time the tests expect is
// worked out from it, such as the folder name ending in 1700000123 or a chunk's end at NOW + 61,
// and since it stands still, two imports in one test must meet the same second.
constexpr std::int64_t NOW = 1700000123;

// Members are built in the order written, which matters here: profile is made from root and app
// from profile, so moving root below them would use it before it exists. They are destroyed in
// reverse, so root goes last.
class Import : public ::testing::Test {
protected:
    testing_support::TempDir root;
    fs::path profile = root / "profile";
    app_core::state::AppState app{profile};
    // The fixture's own Services object, with the production functions in it. A test may replace
    // one of them without touching what another test gets, and must keep the replacement's
    // captures alive while it is used.
    std::shared_ptr<pl::Services> services = std::make_shared<pl::Services>(pl::production_services());

    Import() {
        services->unix_now = [] { return static_cast<std::uint64_t>(NOW); };
        app_core::commands::pipeline::set_services(app, services);
    }
    fs::path folder(const std::string& id) const { return profile / "sessions" / id; }
    // Reads the manifest back from disk, so a test sees what was stored and not what the importer
    // held in memory. A manifest that does not load is recorded as a failure and a default one
    // returned, because ASSERT cannot be used in a function that returns a value.
    records::SessionManifest manifest(const std::string& id) const {
        auto m = records::load_manifest(folder(id));
        EXPECT_TRUE(m) << id;
        return m.value_or(records::SessionManifest{});
    }
    // A 16 kHz tone of `seconds`, loud enough to pass the quality checks.
    fs::path tone(const std::string& name, double seconds) const {
        // Rounded, not cut, so a product that falls a hair under a whole number loses no sample:
        // 0.4 s gives 6400 samples and 61.9 s gives 990400.
        std::vector<std::int16_t> s(static_cast<std::size_t>(std::lround(seconds * 16000)));
        // The peak of 8000 is about a quarter of the 16-bit range, so the cast cannot overflow.
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
        const fs::path p = root / name;
        EXPECT_TRUE(wav::write_wav_i16(p, s, 16000));
        return p;
    }
    records::ImportAudioRequest audio(const fs::path& file) const {
        records::ImportAudioRequest r;
        r.audio_path = file.string();
        return r;
    }
    // Counts every entry of the sessions folder, with or without a manifest, so a half-made
    // session shows too. A missing folder counts as 0.
    std::size_t sessions() const {
        std::error_code ec;
        return fs::exists(profile / "sessions") ? static_cast<std::size_t>(std::distance(fs::directory_iterator(profile / "sessions", ec), {})) : 0;
    }
};

const std::string IMPORT_ID = "tamsu-import-" + std::to_string(NOW);
const std::string NOTE_ID = "tamsu-note-" + std::to_string(NOW);

// Every case is built first and run in the loop at the end, against an emptied sessions folder.
// The importer's answer is cut down to a session id, the manifest is loaded by that id, the fields
// common to all three importers are checked, and then the case's own check runs.
TEST_F(Import, EdgeCaseTable) {
    using Check = std::function<void(const records::SessionManifest&, const fs::path&)>;
    struct Case {
        std::string name;
        std::function<std::expected<std::string, app_core::error::AppError>()> run;
        Check check;
    };
    // The request is captured by value because the closure runs long after the temporary it was
    // given is gone; a reference here would dangle.
    auto markdown = [this](imp::ImportSessionRequest r) { return [this, r] { return imp::import_session(app, r); }; };
    auto note = [this](records::CreateNoteRequest r) { return [this, r] { return imp::create_note_session(app, r); }; };
    // Brings the audio importer's richer answer to the shape of the other two. Quality and
    // duration are checked here because the case's check later gets only the manifest and the
    // folder.
    auto from_audio = [this](records::ImportAudioRequest r, float duration) {
        return [this, r, duration]() -> std::expected<std::string, app_core::error::AppError> {
            auto a = imp::import_audio_meeting(app, r);
            if (!a) return std::unexpected(a.error());
            EXPECT_TRUE(a->quality_ok) << a->quality_note;
            // An exact comparison, which is why the cases give float literals: 6400 samples at
            // 16000 Hz must come out as 0.4f itself.
            EXPECT_EQ(a->duration_secs, duration);
            return a->session_id;
        };
    };
    // Compares the full set of regular files below the folder, so a missing file fails and so does
    // an extra one, such as a temporary left behind. Empty folders are not noticed.
    auto files_are = [](const fs::path& dir, std::set<std::string> expected) {
        std::set<std::string> got;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) got.insert(fs::relative(e.path(), dir).string());
        EXPECT_EQ(got, expected);
    };
    auto with_audio = [&](fs::path file, std::function<void(records::ImportAudioRequest&)> change) {
        auto r = audio(file);
        change(r);
        return r;
    };
    // One length below a second and one with a fraction above a minute, for the two ways whole
    // seconds are made: raised to 1 and cut to 61.
    const fs::path short_tone = tone("short.wav", 0.4), minute_tone = tone("minute.wav", 61.9);

    // The designated initializers must follow the order in which the request's fields are
    // declared. A field not named keeps its default, which is how a case says it was not given.
    const std::vector<Case> cases{
        {"markdown with notes alone", markdown({.notes_md = "  my notes \n", .tag_ids = {"no-such-tag", "t2"}}),
         [&](const records::SessionManifest& m, const fs::path& dir) {
             files_are(dir, {"manifest.json", "notes.md"});
             EXPECT_EQ(read_file(dir / "notes.md"), "my notes");
             EXPECT_EQ(m.notes_md_relative, std::optional<jsonrec::Path>("notes.md"));
             EXPECT_TRUE(m.chunks.empty());
             // With no time given, the meeting is taken to have happened at the import, so both
             // times are the clock's.
             EXPECT_EQ(m.finalized_at_unix_seconds, NOW);
             EXPECT_EQ(m.created_at_unix_seconds, NOW);
             // Tag ids are stored as given and in their order, without being looked up: this
             // profile holds no tags at all.
             EXPECT_EQ(m.tag_ids, (std::vector<std::string>{"no-such-tag", "t2"}));
             EXPECT_EQ(m.title, std::nullopt);
         }},
        {"markdown of all three, trimmed, at an earlier time",
         markdown({.title = " Board call ", .occurred_at = 1600000000, .transcript_md = "\n[00:00:01] Hi\n ", .summary_md = "\t**Done.** ",
                   .notes_md = "n"}),
         [&](const records::SessionManifest& m, const fs::path& dir) {
             files_are(dir, {"manifest.json", "notes.md", "transcript.md", "summary.json", "summary.md"});
             EXPECT_EQ(read_file(dir / "transcript.md"), "[00:00:01] Hi");
             EXPECT_EQ(read_file(dir / "summary.md"), "**Done.**");
             auto summary = records::SessionSummary::deserialize(read_file(dir / "summary.json"));
             ASSERT_TRUE(summary);
             // Compared as a whole, so the fields expected to be empty are pinned as well. The
             // time in it is that of the import, NOW, and not the 1600000000 given for the
             // meeting.
             EXPECT_EQ(*summary, (records::SessionSummary{1, m.session_id, "import", "", NOW, "", {}, "**Done.**", true}));
             // Only the three texts are trimmed. A title keeps its outer blanks, yet one made of
             // nothing but blanks, as in the next case, is stored as no title.
             EXPECT_EQ(m.title, std::optional<std::string>(" Board call "));
             EXPECT_EQ(m.created_at_unix_seconds, 1600000000);
             EXPECT_EQ(m.finalized_at_unix_seconds, NOW);
         }},
        {"markdown with a blank title and a summary alone", markdown({.title = "   ", .summary_md = "S"}),
         [&](const records::SessionManifest& m, const fs::path& dir) {
             files_are(dir, {"manifest.json", "summary.json", "summary.md"});
             EXPECT_EQ(m.title, std::nullopt);
             EXPECT_EQ(m.notes_md_relative, std::nullopt);
         }},
        {"audio of 0.4 s", from_audio(with_audio(short_tone, [](auto& r) { r.expected_speakers = 0; }), 0.4f),
         [&](const records::SessionManifest& m, const fs::path& dir) {
             files_are(dir, {"manifest.json", "chunks/0001/system.wav"});
             ASSERT_EQ(m.chunks.size(), 1u);
             const auto& c = m.chunks[0];
             EXPECT_EQ(c.index, 1u);
             EXPECT_EQ(c.started_at_unix_seconds, NOW);
             // 0.4 s cut to whole seconds would be 0, so the chunk is given a minimum of one
             // second, and its end moves with the duration: NOW + 1.
             EXPECT_EQ(c.ended_at_unix_seconds, NOW + 1);
             EXPECT_EQ(c.duration_seconds, 1u);
             // The manifest names a microphone track although the file list above shows that only
             // the system track was written. A reader of an imported chunk must cope with the
             // missing file.
             EXPECT_EQ(c.mic_wav_relative, "chunks/0001/mic.wav");
             EXPECT_EQ(c.system_wav_relative, "chunks/0001/system.wav");
             // Audio leaves the session without a finalized time, unlike the markdown and note
             // imports, which set it to NOW.
             EXPECT_EQ(m.finalized_at_unix_seconds, std::nullopt);
             // An expected speaker count of 0 is stored as no count, while 3 in the next case is
             // kept.
             EXPECT_EQ(m.expected_speakers, std::nullopt);
             auto wav = wav::read_wav_i16(dir / "chunks/0001/system.wav");
             ASSERT_TRUE(wav);
             EXPECT_EQ(wav->sample_rate, 16000u);
             // The tone is already at 16000 Hz, so the stored track has the same number of samples
             // as the source.
             EXPECT_EQ(wav->samples.size(), 6400u);
         }},
        {"audio of 61.9 s with notes of blanks",
         from_audio(with_audio(minute_tone, [](auto& r) { r.expected_speakers = 3; r.notes_md = " \n\t "; }), 61.9f),
         [&](const records::SessionManifest& m, const fs::path& dir) {
             files_are(dir, {"manifest.json", "chunks/0001/system.wav"});
             // The fraction is dropped, not rounded: 61.9 s becomes 61, where rounding would give
             // 62.
             EXPECT_EQ(m.chunks.at(0).duration_seconds, 61u);
             EXPECT_EQ(m.chunks.at(0).ended_at_unix_seconds, NOW + 61);
             EXPECT_EQ(m.expected_speakers, 3u);
             // For audio, blank notes count as no notes: neither a file nor a path to it. Notes
             // with any text in them are stored untouched, as the next case shows, whereas the
             // markdown import trims them.
             EXPECT_EQ(m.notes_md_relative, std::nullopt);
         }},
        {"audio with notes kept as given",
         from_audio(with_audio(short_tone, [](auto& r) { r.notes_md = "  keep me  \n"; r.title = "  T"; }), 0.4f),
         [&](const records::SessionManifest& m, const fs::path& dir) {
             EXPECT_EQ(read_file(dir / "notes.md"), "  keep me  \n");
             EXPECT_EQ(m.notes_md_relative, std::optional<jsonrec::Path>("notes.md"));
             EXPECT_EQ(m.title, std::optional<std::string>("  T"));
         }},
        {"note session with empty notes", note({.title = "Ideas", .notes_md = ""}),
         [&](const records::SessionManifest& m, const fs::path& dir) {
             // A note session gets its notes.md even when the text is empty, and the manifest
             // points to it, so there is a file to open and write in.
             files_are(dir, {"manifest.json", "notes.md"});
             EXPECT_EQ(read_file(dir / "notes.md"), "");
             EXPECT_EQ(m.notes_md_relative, std::optional<jsonrec::Path>("notes.md"));
             EXPECT_EQ(m.finalized_at_unix_seconds, NOW);
             EXPECT_TRUE(m.chunks.empty());
         }},
        {"note session keeps its blanks", note({.notes_md = " x \n"}),
         [&](const records::SessionManifest&, const fs::path& dir) { EXPECT_EQ(read_file(dir / "notes.md"), " x \n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the fixed clock would give later cases suffixed ids, and folders of earlier
        // cases would stay around.
        fs::remove_all(profile / "sessions");
        auto id = c.run();
        ASSERT_TRUE(id) << id.error().message();
        const auto m = manifest(*id);
        EXPECT_EQ(m.session_id, *id);
        EXPECT_EQ(m.schema_version, 3u);
        EXPECT_EQ(m.sample_rate, 16000u);
        EXPECT_EQ(m.channels, 1u);
        EXPECT_EQ(m.aec_mode, records::AecMode::disabled);
        // The text form of a UUID has 36 characters, hyphens included, and the character at index
        // 14 is its version digit; 4 marks a random one.
        EXPECT_EQ(m.meeting_id.size(), 36u);
        EXPECT_EQ(m.meeting_id[14], '4');
        EXPECT_TRUE(m.single_local_speaker);
        EXPECT_FALSE(m.interrupted);
        c.check(m, folder(*id));
    }
}

TEST_F(Import, BlankMarkdownCreatesNothing) {
    // The blanks include a no-break space and an ideographic space, so a trim that knows only
    // ASCII blanks would let this text through as content.
    for (const auto& blank : {std::optional<std::string>{}, std::optional<std::string>(" \n\t\u00a0\u3000")}) {
        auto r = imp::import_session(app, {.transcript_md = blank, .summary_md = blank, .notes_md = blank});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "config: import_session: need at least one of transcript_md / summary_md / notes_md");
    }
    // The refusal comes before anything is created: even the parent folder is not there.
    EXPECT_FALSE(fs::exists(profile / "sessions"));
}

TEST_F(Import, ImportsWithinOneSecondEachGetAFolderOfTheirOwn) {
    auto first = imp::import_session(app, {.notes_md = "first"});
    auto second = imp::import_session(app, {.notes_md = "second"});
    // Audio and markdown imports share one prefix, so this one is numbered after the two above it.
    // Note sessions have a prefix of their own and start again without a suffix.
    auto third = imp::import_audio_meeting(app, audio(tone("t.wav", 1.0)));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first, IMPORT_ID);
    EXPECT_EQ(*second, IMPORT_ID + "-2");
    EXPECT_EQ(third->session_id, IMPORT_ID + "-3");
    EXPECT_EQ(read_file(folder(*first) / "notes.md"), "first");
    EXPECT_EQ(manifest(*first).session_id, IMPORT_ID);
    EXPECT_EQ(manifest(*second).session_id, IMPORT_ID + "-2");
    EXPECT_EQ(manifest(third->session_id).chunks.size(), 1u);

    auto n1 = imp::create_note_session(app, {.notes_md = "a"});
    auto n2 = imp::create_note_session(app, {.notes_md = "b"});
    ASSERT_TRUE(n1 && n2);
    EXPECT_EQ(*n1, NOTE_ID);
    EXPECT_EQ(*n2, NOTE_ID + "-2");
    EXPECT_EQ(read_file(folder(*n1) / "notes.md"), "a");

    // More than 99 in one second: the suffix goes on growing.
    for (int n = 3; n <= 120; ++n) fs::create_directory(folder(NOTE_ID + "-" + std::to_string(n)));
    // The plain id and -2 are real sessions, and -3 to -120 are bare folders without a manifest.
    // Those count as taken too, so the first free name is -121.
    auto many = imp::create_note_session(app, {.notes_md = "c"});
    ASSERT_TRUE(many) << many.error().message();
    EXPECT_EQ(*many, NOTE_ID + "-121");
    EXPECT_EQ(read_file(folder(*many) / "notes.md"), "c");
    EXPECT_EQ(read_file(folder(*n1) / "notes.md"), "a");
}

// The start time an import may give is the one a meeting may be given by hand: from 2000 to two days
// ahead; outside it nothing is made.
TEST_F(Import, AStartTimeOutsideTheAllowedSpanIsRefused) {
    // Each limit is tried on both sides, and both limits themselves are allowed: 172800 s is two
    // days, one second more is refused. The smallest and largest values would show arithmetic on
    // the time that overflows.
    const struct {
        std::int64_t occurred_at;
        bool allowed;
    } cases[] = {
        {std::numeric_limits<std::int64_t>::min(), false}, {-1, false}, {946684799, false}, {946684800, true},
        {NOW + 172800, true}, {NOW + 172801, false}, {std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.occurred_at);
        // Taken anew for each row because the accepted rows add sessions; a refused row must leave
        // the count where it was.
        const auto before = sessions();
        auto r = imp::import_session(app, {.occurred_at = c.occurred_at, .notes_md = "n"});
        if (c.allowed) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(manifest(*r).created_at_unix_seconds, c.occurred_at);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "config: That date doesn't look right \xE2\x80\x94 pick a date between 2000 and now.");
            EXPECT_EQ(sessions(), before);
        }
    }
}

// The hook is asked at each file step and answers with the errno that step is to fail with, or 0
// to let it go on. Each fault sits in a block of its own, so it is lifted before the next block,
// which needs the earlier steps to succeed.
TEST_F(Import, FailuresNameTheirStep) {
    {
        syncsafe::seam::Scoped fault([](syncsafe::seam::Step step, const fs::path&) { return step == syncsafe::seam::Step::CreateDir ? EIO : 0; });
        EXPECT_EQ(imp::create_note_session(app, {.notes_md = "n"}).error().message(), "io: mkdir session: Input/output error");
    }
    {
        syncsafe::seam::Scoped fault([](syncsafe::seam::Step step, const fs::path& p) {
            return step == syncsafe::seam::Step::Write && p.filename() == "notes.md" ? ENOSPC : 0;
        });
        EXPECT_EQ(imp::create_note_session(app, {.notes_md = "n"}).error().message(), "io: write notes.md: No space left on device");
        EXPECT_EQ(imp::import_audio_meeting(app, [&] {
                      // The tone is written while the fault is in force, which works because the
                      // hook fails only a write to notes.md.
                      auto r = audio(tone("n.wav", 1.0));
                      r.notes_md = "n";
                      return r;
                  }()).error().message(),
                  "io: write notes.md: No space left on device");
    }
    {
        syncsafe::seam::Scoped fault([](syncsafe::seam::Step step, const fs::path& p) {
            // The transcript is first written under a temporary name, so the fault has to match
            // that name, while the error expected below names the final file.
            return step == syncsafe::seam::Step::Write && p.filename() == "transcript.md.tmp" ? ENOSPC : 0;
        });
        auto r = imp::import_session(app, {.transcript_md = "t"});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("io: write " + (profile / "sessions").string())) << r.error().message();
        EXPECT_TRUE(r.error().message().ends_with("/transcript.md: No space left on device")) << r.error().message();
    }
    {
        // A full disk at the first file: every import names the manifest it could not write.
        syncsafe::seam::Scoped fault([](syncsafe::seam::Step step, const fs::path& p) {
            return step == syncsafe::seam::Step::Write && p.filename() == "manifest.json.tmp" ? ENOSPC : 0;
        });
        // Both imports run while the list is being built, under the same fault; the loop only
        // looks at their answers.
        for (const auto& failed : {imp::create_note_session(app, {.notes_md = "n"}), imp::import_session(app, {.transcript_md = "t"})}) {
            ASSERT_FALSE(failed);
            const auto text = failed.error().message();
            EXPECT_TRUE(text.starts_with("io: write " + (profile / "sessions").string())) << text;
            EXPECT_TRUE(text.ends_with("/manifest.json: No space left on device")) << text;
        }
    }
    {
        syncsafe::seam::Scoped fault([](syncsafe::seam::Step step, const fs::path& p) {
            // Matching the chunk's number lets the session folder be made first, so the error is
            // the chunk step's own.
            return step == syncsafe::seam::Step::CreateDirAll && p.filename() == "0001" ? EIO : 0;
        });
        EXPECT_EQ(imp::import_audio_meeting(app, audio(tone("c.wav", 1.0))).error().message(), "io: mkdir chunk: Input/output error");
    }
}

TEST_F(Import, TheAudioCommandAnnouncesThenHandsOver) {
    app_core::events::EventBus bus;
    // One log shared by the event listener, the snapshot and the hand-off, so the comparison at
    // the end checks their order as well as their content. It is declared before the wiring whose
    // hook writes to it, and so outlives that hook.
    std::vector<std::string> log;
    bus.listen("library:changed", [&](std::string_view p) { log.push_back("event " + std::string(p)); });
    services->session_snapshot = [&](app_core::state::AppState&, const std::string& id)
        -> std::expected<app_core::sessions::WorkflowSnapshot, app_core::error::AppError> {
        log.push_back("snapshot " + id);
        return app_core::sessions::WorkflowSnapshot{id, std::nullopt, {}, {}};
    };
    app_core_test::ScopedWiring seen_hand_offs([&](app_core::wiring::Wiring& w) {
        w.workflow_hand_off = [&](app_core::state::AppState&, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& s) {
            log.push_back("hand-off " + std::string(records::variant_name(trigger)) + " " + s.session_id);
        };
    });
    auto answer = imp::import_audio_command(app, bus, *services, audio(tone("a.wav", 2.0)));
    ASSERT_TRUE(answer) << answer.error().message();
    // The exact text is what a caller receives: the key order counts, and a whole duration is
    // still written with its decimal, 2.0.
    EXPECT_EQ(answer->serialize(), R"({"session_id":")" + IMPORT_ID + R"(","quality_ok":true,"quality_note":"","duration_secs":2.0})");
    EXPECT_EQ(log, (std::vector<std::string>{"event {\"kind\":\"added\",\"session_id\":\"" + IMPORT_ID + "\"}", "snapshot " + IMPORT_ID,
                                             "hand-off Imported " + IMPORT_ID}));

    // Emptied so that the check at the end speaks for the failed import alone: audio that cannot
    // be decoded leads to no event, no snapshot and no hand-off.
    log.clear();
    auto failed = imp::import_audio_command(app, bus, *services, audio(root.write("bad.mp3", "not audio at all")));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("config: import audio: could not decode this audio")) << failed.error().message();
    EXPECT_TRUE(log.empty());
}

}  // namespace

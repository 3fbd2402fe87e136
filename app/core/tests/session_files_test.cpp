// A session's manifest and notes as the summary features read them, and the worker thread they run on.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/finalize/promote_gate.hpp"
#include "app_core/paths.hpp"
#include "app_core/sessions/session.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/commands/library/storage.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "records/manifest_store.hpp"
#include "recording/recorder/session_folder.hpp"
#include "support/summary_session.hpp"

using app_core::error::ErrorKind;
using app_core_test::SESSION;

TEST(SessionFiles, ManifestErrorsAndAcceptedSchemas) {
    app_core_test::SummarySession s;
    // The one reader's answer, as the summary features check and word it.
    auto strict = [&] {
        // The manifest is read from disk on each call, so the steps below can change the file and
        // ask again.
        return app_core::sessions::checked_manifest(records::load_manifest(app_core::paths::session_dir(s.app.profile_dir(), SESSION)),
                                                    SESSION, app_core::sessions::ManifestWording::load);
    };
    // Returns the detail text, which lacks the "config: " prefix of the full message, and checks
    // the error kind on the way. A readable manifest gives "<ok>", so one comparison covers both
    // outcomes.
    auto error_of = [&] {
        auto m = strict();
        if (m) return std::string("<ok>");
        EXPECT_EQ(m.error().kind(), ErrorKind::Config);
        return m.error().detail();
    };
    EXPECT_EQ(error_of(), "read manifest: No such file or directory");
    // The object is cut off before its closing brace, so the file can be read but not parsed.
    s.dir.write(s.rel("manifest.json"), "{\"schema_version\":3");
    EXPECT_TRUE(error_of().starts_with("parse manifest: ")) << error_of();
    // Versions 2 and 3 are accepted. The neighbours 1 and 4 are refused, so a version that is too
    // old fails just like one that is too new.
    for (std::uint32_t version : {1u, 2u, 3u, 4u}) {
        auto m = s.manifest();
        m.schema_version = version;
        s.write_manifest(m);
        EXPECT_EQ(error_of(), version == 2 || version == 3 ? "<ok>" : "session " + SESSION + ": manifest schema v" + std::to_string(version) + " unsupported");
    }
    // The loop leaves version 4 on disk, so an accepted manifest has to be written back before its
    // fields can be read.
    s.write_manifest(s.manifest());
    auto m = strict();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Weekly sync");
}

// A FIFO in place of a session file, with no writer, makes each reader give up at once as for an
// unreadable file; a reader that opened it blocking would wait for ever.
TEST(SessionFiles, AFifoInPlaceOfASessionFileIsNotWaitedOn) {
    struct Row {
        std::string file;
        std::string what;
        std::function<std::string(app_core_test::SummarySession&)> read;
        std::string want;
    };
    using app_core_test::SummarySession;
    // The readers answer differently. Loading the manifest and de-duplication return an error, the
    // promotion gate returns false, the probe falls back to its default, and the storage figures
    // still count the session as 1.
    const Row rows[] = {
        {"manifest.json", "the manifest",
         [](SummarySession& s) {
             // The message holds the path of a temporary folder, which a fixed table cannot name.
             // A match is reduced to "refused"; anything else is passed through so that a failure
             // shows the real text.
             const auto text = records::load_manifest(s.session_dir()).error().message;
             return text == "read " + s.file("manifest.json").string() + ": not a regular file" ? std::string("refused") : text;
         },
         "refused"},
        {"manifest.json", "the session probe",
         [](SummarySession& s) { return std::string(recording::recorder::read_probe(s.session_dir()).single_local_speaker ? "default" : "read"); },
         "default"},
        {"manifest.json", "the storage figures",
         [](SummarySession& s) { return std::to_string(app_core::commands::library::stats(s.app.profile_dir())->session_count); }, "1"},
        {"live_transcript.jsonl", "the promotion gate",
         [](SummarySession& s) {
             return app_core::commands::finalize::promote_live_transcript(s.session_dir(), s.manifest(), SESSION) ? "promoted" : "not promoted";
         },
         "not promoted"},
        {"transcript.json", "the de-duplication",
         [](SummarySession& s) { return app_core::commands::pipeline::run_dedup(s.app, SESSION).error().message(); }, "io: not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SummarySession s;
        // The manifest is written for every row, so the rows about other files start from a
        // session that is otherwise readable.
        s.write_manifest(s.manifest());
        // mkfifo fails if the path already exists, so the regular file goes first. Removing a file
        // that is not there is no error.
        std::filesystem::remove(s.file(row.file));
        // Mode 0600 lets the owner read and write, so the refusal comes from the file type and not
        // from missing permission.
        ASSERT_EQ(::mkfifo(s.file(row.file).c_str(), 0600), 0);
        EXPECT_EQ(row.read(s), row.want);
    }
}

TEST(SessionFiles, NotesAreEmptyWhenMissing) {
    app_core_test::SummarySession s;
    // A failed read becomes "<error>", which keeps it apart from the empty text given for missing
    // notes.
    auto notes = [&](std::string_view id) { return app_core::sessions::read_notes(s.app, id).value_or("<error>"); };
    EXPECT_EQ(notes(SESSION), "");
    s.dir.write(s.rel("notes.md"), app_core_test::NOTES);
    EXPECT_EQ(notes(SESSION), app_core_test::NOTES);
    // A session id cannot climb out of the sessions folder.
    s.dir.write("profile/notes.md", "outside");
    // Joined to the sessions folder, ".." would lead to the file just written, so an answer of
    // "outside" would mean that it had been read.
    EXPECT_EQ(notes(".."), "");
}

TEST(WorkerThread, ResultOrWhatEndedIt) {
    using app_core::commands::run_blocking_task;
    auto ok = run_blocking_task("tamsu-test", [] { return 7; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    // An exception that left a thread's function would end the process, so the task has to catch
    // it and hand its what() text back as the error.
    auto thrown = run_blocking_task("tamsu-test", []() -> int { throw std::runtime_error("provider exploded"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().text, "provider exploded");
}

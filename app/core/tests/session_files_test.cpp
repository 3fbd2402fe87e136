// A session's manifest and notes as the summary features read them, and the worker thread they run on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_core/commands/blocking_task.hpp"
#include "app_core/commands/library/session.hpp"
#include "support/summary_session.hpp"

using app_core::error::ErrorKind;
using app_core_test::SESSION;

TEST(SessionFiles, ManifestErrorsAndAcceptedSchemas) {
    app_core_test::SummarySession s;
    auto error_of = [&] {
        auto m = app_core::commands::session::load_manifest(s.app, SESSION);
        if (m) return std::string("<ok>");
        EXPECT_EQ(m.error().kind(), ErrorKind::Config);
        return m.error().detail();
    };
    EXPECT_EQ(error_of(), "read manifest: No such file or directory");
    s.dir.write(s.rel("manifest.json"), "{\"schema_version\":3");
    EXPECT_TRUE(error_of().starts_with("parse manifest: ")) << error_of();
    for (std::uint32_t version : {1u, 2u, 3u, 4u}) {
        auto m = s.manifest();
        m.schema_version = version;
        s.write_manifest(m);
        EXPECT_EQ(error_of(), version == 2 || version == 3 ? "<ok>" : "session " + SESSION + ": manifest schema v" + std::to_string(version) + " unsupported");
    }
    s.write_manifest(s.manifest());
    auto m = app_core::commands::session::load_manifest(s.app, SESSION);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Weekly sync");
}

TEST(SessionFiles, NotesAreEmptyWhenMissingOrUnreadable) {
    app_core_test::SummarySession s;
    EXPECT_EQ(app_core::commands::session::read_notes(s.app, SESSION), "");
    s.dir.write(s.rel("notes.md"), "bad \xff utf-8");
    EXPECT_EQ(app_core::commands::session::read_notes(s.app, SESSION), "");
    s.dir.write(s.rel("notes.md"), app_core_test::NOTES);
    EXPECT_EQ(app_core::commands::session::read_notes(s.app, SESSION), app_core_test::NOTES);
    // A session id cannot climb out of the sessions folder.
    s.dir.write("profile/notes.md", "outside");
    EXPECT_EQ(app_core::commands::session::read_notes(s.app, ".."), "");
}

TEST(WorkerThread, ResultOrWhatEndedIt) {
    using app_core::commands::run_blocking_task;
    auto ok = run_blocking_task("tamsu-test", [] { return 7; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    auto thrown = run_blocking_task("tamsu-test", []() -> int { throw std::runtime_error("provider exploded"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().text, "provider exploded");
}

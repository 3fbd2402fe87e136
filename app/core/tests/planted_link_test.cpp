#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app_core/commands/jsonl_store/jsonl_store.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "support/library_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
using app_core_test::LibraryProfile;

// The files the library rewrites or appends to, each with a link planted in its place (or its
// temporary's): the write never changes the file outside. A link on the final name of an atomic
// write is replaced itself, which is fine; one on its temporary, or on an appended file, is refused.
TEST(PlantedLink, LibraryWritesNeverReachTheLinkTarget) {
    struct Case {
        const char* planted;  // relative to the session folder
        std::function<bool(const LibraryProfile&)> write;
        bool succeeds;
    };
    const Case cases[] = {
        {"notes.md", [](const LibraryProfile& p) { return sessions::save_notes(p.profile(), "s1", "# new").has_value(); }, true},
        {"notes.md.tmp", [](const LibraryProfile& p) { return sessions::save_notes(p.profile(), "s1", "# new").has_value(); }, false},
        {"manifest.json.tmp", [](const LibraryProfile& p) { return sessions::save_notes(p.profile(), "s1", "# new").has_value(); }, false},
        {"history/current.jsonl",
         [](const LibraryProfile& p) {
             return app_core::commands::jsonl_store::append_line(p.folder("s1") / "history", R"({"n":1})").has_value();
         },
         false},
    };
    for (const auto& c : cases) {
        for (const bool hard : {false, true}) {
            SCOPED_TRACE(std::string(c.planted) + (hard ? " (hard link)" : " (symbolic link)"));
            LibraryProfile p;
            const fs::path folder = p.add_session(LibraryProfile::manifest("s1", 1));
            const fs::path target = p.dir.write("outside/elsewhere.txt", "keep");
            fs::create_directories((folder / c.planted).parent_path());
            if (hard) fs::create_hard_link(target, folder / c.planted);
            else fs::create_symlink(target, folder / c.planted);
            EXPECT_EQ(c.write(p), c.succeeds);
            EXPECT_EQ(testing_support::read_file(target), "keep");
        }
    }
}

}  // namespace

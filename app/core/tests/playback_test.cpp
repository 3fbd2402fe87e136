// Playback audio: the session ids accepted, links out of the sessions folder, a profile reached
// through a link, the size cap on sparse files, and the locked vault.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app_core/sessions/session_id.hpp"
#include "app_core/commands/pipeline/playback.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;

// Keeps the profile one level below the temporary root, so tests can place files and links outside
// the profile that are still removed with it. The root is declared first because the app state is
// built from its path.
class Playback : public ::testing::Test {
protected:
    testing_support::TempDir root;
    app_core::state::AppState app{root / "profile"};
    app_core::state::VaultState vault;

    Playback() {
        fs::create_directories(root / "profile/sessions");
        // Storing even an empty set of keys counts as unlocking the vault; the last test takes
        // them away again.
        vault.store_keys({});
    }
    // Creates the session folder if needed and writes its archive, returning the path so that a
    // test can resize the file later.
    fs::path opus(const std::string& id, std::string_view bytes = "OggS") {
        fs::create_directories(root / "profile/sessions" / id);
        const fs::path p = root / "profile/sessions" / id / "meeting.opus";
        EXPECT_TRUE(syncsafe::write(p, bytes));
        return p;
    }
    // Reduces a result to one string, so a test can compare the exact message; success reads "ok".
    std::string error_of(const std::string& id) {
        auto bytes = pl::session_playback_audio_bytes(app, vault, id);
        return bytes ? "ok" : bytes.error().message();
    }
};

// Lengths up to 255 pass and 256 fails. Dots are fine inside an id but not at its start, which
// also rules out "..". The last check shows that a bad id is reported as such and not as a missing
// file.
TEST_F(Playback, SessionIdTable) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"2024-05-01_10.30-ab_C", true}, {std::string(255, 'a'), true}, {"a.b", true},
        {"", false},  {".hidden", false}, {"..", false}, {"a/b", false}, {"a\\b", false},
        {std::string(256, 'a'), false}, {"a b", false}, {"é", false},
    };
    for (const auto& [id, ok] : cases) EXPECT_EQ(app_core::sessions::is_valid_session_id(id), ok) << id;
    EXPECT_EQ(error_of("../x"), "config: invalid session id: ../x");
}

TEST_F(Playback, PresentFileIsHandedOut) {
    opus("s1", "OggS-bytes");
    EXPECT_TRUE(pl::session_has_playback_audio(app, vault, "s1"));
    auto bytes = pl::session_playback_audio_bytes(app, vault, "s1");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "OggS-bytes");
    EXPECT_FALSE(pl::session_has_playback_audio(app, vault, "s2"));
    EXPECT_EQ(error_of("s2"), "config: meeting.opus not found");
}

// A meeting.opus that is a link is no archive, wherever it leads.
TEST_F(Playback, ALinkedArchiveIsAbsent) {
    // The link leads to a real, readable file, so the answer "not found" can only come from
    // refusing the link.
    const fs::path outside = root.write("outside.opus", "secret");
    fs::create_directories(root / "profile/sessions/s1");
    fs::create_symlink(outside, root / "profile/sessions/s1/meeting.opus");
    EXPECT_FALSE(pl::session_has_playback_audio(app, vault, "s1"));
    EXPECT_EQ(error_of("s1"), "config: meeting.opus not found");
    opus("s2", "inside");
    fs::create_directories(root / "profile/sessions/s3");
    // This link stays within the sessions folder and is refused all the same: the target's place
    // makes no difference.
    fs::create_symlink("../s2/meeting.opus", root / "profile/sessions/s3/meeting.opus");
    EXPECT_FALSE(pl::session_has_playback_audio(app, vault, "s3"));
    EXPECT_EQ(error_of("s3"), "config: meeting.opus not found");
}

// The rule against links covers the archive, not the way to the profile: a user may keep the whole
// profile behind a link.
TEST_F(Playback, ProfileReachedThroughALink) {
    opus("s1", "through");
    fs::create_directory_symlink(root / "profile", root / "linked");
    app_core::state::AppState linked(root / "linked");
    auto bytes = pl::session_playback_audio_bytes(linked, vault, "s1");
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(bytes->size(), 7u);
}

// truncate sets the length without writing data, so the file takes almost no disk space. The cap
// is inclusive: 268435456 bytes are handed out, one more is refused.
TEST_F(Playback, SizeCapOnSparseFiles) {
    const fs::path p = opus("s1", "");
    ASSERT_EQ(::truncate(p.c_str(), pl::PLAYBACK_SIZE_CAP), 0);
    auto at_cap = pl::session_playback_audio_bytes(app, vault, "s1");
    ASSERT_TRUE(at_cap) << at_cap.error().message();
    EXPECT_EQ(at_cap->size(), pl::PLAYBACK_SIZE_CAP);
    // Lets go of the 256 MiB buffer before the second read; clear alone would keep its capacity.
    at_cap->clear();
    at_cap->shrink_to_fit();
    ASSERT_EQ(::truncate(p.c_str(), pl::PLAYBACK_SIZE_CAP + 1), 0);
    EXPECT_EQ(error_of("s1"), "config: playback file too large (268435457 bytes > 268435456 cap)");
}

// The archive exists, so the lock is the only reason for both answers: the yes-or-no question says
// no, while the read names the cause.
TEST_F(Playback, LockedVaultHandsOutNothing) {
    opus("s1");
    vault.clear_keys();
    EXPECT_FALSE(pl::session_has_playback_audio(app, vault, "s1"));
    auto bytes = pl::session_playback_audio_bytes(app, vault, "s1");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), app_core::error::ErrorKind::VaultLocked);
}

}  // namespace

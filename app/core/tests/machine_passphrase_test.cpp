/*
 * Checks how a machine id becomes a passphrase: the id is read from the first usable source,
 * trimmed, and put behind a prefix. ScopedMachineIdSource replaces the id source until the end of
 * its block, so results do not depend on the real machine.
 */
#include <gtest/gtest.h>

#include "app_core/machine_passphrase.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace mv3 = app_core::migrate_v3;

constexpr std::string_view ID = "3d1219c7c4c5404aaa1f6d2a48adfda4";

TEST(MachineId, FirstNonEmptyFileWinsAndIsTrimmed) {
    testing_support::TempDir dir;
    // Holds only a line end, so it counts as empty and the search goes on to the next file.
    const auto etc = dir.write("etc-machine-id", "\n");
    const auto dbus = dir.write("dbus-machine-id", std::string("  ") + std::string(ID) + "\r\n");
    EXPECT_EQ(mv3::read_first_machine_id({dir / "missing", etc, dbus}), ID);
    EXPECT_EQ(mv3::read_first_machine_id({dir / "missing", etc}), "");
}

TEST(MachinePassphrase, IsThePrefixFollowedByTheTrimmedId) {
    mv3::ScopedMachineIdSource source([] { return std::string(ID) + "\n"; });
    EXPECT_EQ(mv3::read_machine_guid(), ID);
    auto pass = mv3::machine_passphrase();
    EXPECT_EQ(pass.view(), std::string(mv3::DEFAULT_MACHINE_PASSPHRASE_PREFIX) + std::string(ID));
    // The default prefix has 17 characters, so this id of 32 gives 49.
    EXPECT_EQ(pass.size(), 17 + ID.size());
    // Built again on every call, same result.
    EXPECT_EQ(mv3::machine_passphrase().view(), pass.view());
}

TEST(MachinePassphrase, OtherIdsAndOtherPrefixesGiveOtherPassphrases) {
    std::string a, b;
    {
        mv3::ScopedMachineIdSource source([] { return std::string(ID); });
        // Copied because the passphrase is a temporary that ends with this statement.
        a = std::string(mv3::machine_passphrase().view());
        EXPECT_NE(mv3::machine_passphrase("another-prefix-17").view(), a);
    }
    {
        mv3::ScopedMachineIdSource source([] { return std::string("ffffffffffffffffffffffffffffffff"); });
        b = std::string(mv3::machine_passphrase().view());
    }
    EXPECT_NE(a, b);
}

TEST(MachinePassphrase, NoIdMeansNoPassphrase) {
    mv3::ScopedMachineIdSource source([] { return std::string(" \n"); });
    EXPECT_EQ(mv3::read_machine_guid(), "");
    // Without an id the result is empty, not the bare prefix, which would be the same on every
    // machine.
    EXPECT_TRUE(mv3::machine_passphrase().empty());
}

}  // namespace

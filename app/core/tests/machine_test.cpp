/*
 * Checks the helpers that describe the computer: its name as a key, its battery, its clock and its
 * free memory. The battery and memory checks run on files written to a temporary directory. The
 * last memory check and the name and clock checks also ask the real system.
 */
#include <gtest/gtest.h>

#include "app_core/machine.hpp"
#include "testing/temp_dir.hpp"

using namespace app_core::machine;

TEST(MachineKey, ReplacesEachCharacterOutsideTheSafeSet) {
    // In the second name the two spaces, the apostrophe and the dot each become "_", while
    // letters, digits and "-" stay.
    const std::pair<std::string, std::string> cases[] = {
        {"DESKTOP-7Q2", "DESKTOP-7Q2"},
        {"Room 4's Laptop.local", "Room_4_s_Laptop_local"},
        {"Büro-PC", "B_ro-PC"},          // one "_" per character, not per byte
        {"日本", "__"},
        {"", ""},
        {"unknown-machine", "unknown-machine"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(machine_key_for(name), key) << name;
}

TEST(MachineName, IsTheHostNameAndKeyFollowsIt) {
    auto name = machine_name();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(machine_key(), machine_key_for(name));
}

TEST(Battery, OnlyASystemBatteryCounts) {
    // The steps build on one directory, so the wireless battery is still there when BAT0 makes the
    // answer true.
    testing_support::TempDir root;
    EXPECT_FALSE(has_battery(root / "missing"));
    root.write("AC/type", "Mains\n");
    EXPECT_FALSE(has_battery(root.path()));
    root.write("hidpp_battery_0/type", "Battery\n");
    root.write("hidpp_battery_0/scope", "Device\n");
    EXPECT_FALSE(has_battery(root.path())) << "a wireless mouse is not a laptop";
    root.write("BAT0/type", "Battery\n");
    EXPECT_TRUE(has_battery(root.path()));
}

TEST(UnixClock, TruncatesAndNeverGoesNegative) {
    EXPECT_EQ(unix_seconds({-1, 500'000'000}), 0u);  // 1969-12-31T23:59:59.5Z
    EXPECT_EQ(unix_seconds({-86400, 0}), 0u);
    // 999,999,900 ns is almost a second but still gives 0, because fractions are cut, not rounded.
    EXPECT_EQ(unix_seconds({0, 999'999'900}), 0u);
    EXPECT_EQ(unix_seconds({1, 0}), 1u);
    EXPECT_GT(unix_now(), 1'700'000'000u);
}

TEST(AvailableMemory, ReadsMemAvailableInBytes) {
    testing_support::TempDir root;
    // 1,228,800 kB times 1024 is 1,258,291,200 bytes; MemFree is no substitute, as the next case
    // shows.
    EXPECT_EQ(available_memory_bytes(root.write("meminfo", "MemTotal:       32000000 kB\nMemFree:   100 kB\nMemAvailable:    1228800 kB\n")),
              1228800ull * 1024);
    EXPECT_EQ(available_memory_bytes(root.write("old", "MemTotal: 32000000 kB\nMemFree: 100 kB\n")), std::nullopt);
    EXPECT_EQ(available_memory_bytes(root.write("odd", "MemAvailable: lots\n")), std::nullopt);
    EXPECT_EQ(available_memory_bytes(root / "missing"), std::nullopt);
    EXPECT_TRUE(available_memory_bytes().has_value());
}

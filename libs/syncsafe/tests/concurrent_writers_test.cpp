#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "syncsafe/lock.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/process_race.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A body that shows whether it arrived whole: "<writer>:<step>:<length>|" then that many copies of
// one letter. Large enough that a write takes several system calls.
std::string body_of(int writer, int step) {
    const std::size_t length = 200'000 + static_cast<std::size_t>(writer) * 7'919 + static_cast<std::size_t>(step) * 131;
    return std::to_string(writer) + ":" + std::to_string(step) + ":" + std::to_string(length) + "|" +
           std::string(length, static_cast<char>('a' + writer));
}

bool is_whole_body(const std::string& text) {
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    const auto bar = text.find('|');
    if (first == std::string::npos || second == std::string::npos || bar == std::string::npos) return false;
    return text == body_of(std::stoi(text.substr(0, first)), std::stoi(text.substr(first + 1, second - first - 1)));
}

}  // namespace

TEST(WriteAtomic, WritersInOtherProcessesNeverTearTheTarget) {
    testing_support::TempDir dir;
    const fs::path target = dir / "store.json";
    std::mt19937 rng(20);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        testing_support::race_processes({.writers = 6, .steps = 3, .kill_chance = 0.5, .kill_within_us = 30'000}, rng,
                                        [&](int w, int s) { return syncsafe::write_atomic(target, body_of(w, s)).has_value(); });
        ASSERT_TRUE(is_whole_body(testing_support::read_file(target)));
    }
}

TEST(FileLock, IsExclusiveAcrossProcessesAndFreedWhenTheHolderDies) {
    testing_support::TempDir dir;
    const fs::path counter = dir / "counter";
    dir.write("counter", "0");
    std::mt19937 rng(7);
    // Unguarded read-increment-write cycles would lose counts; under the lock none is lost, including
    // after holders were killed while holding it.
    int acked_total = 0;
    for (int round = 0; round < 10; ++round) {
        auto acked = testing_support::race_processes(
            {.writers = 4, .steps = 5, .kill_chance = 0.5, .kill_within_us = 10'000}, rng, [&](int, int) {
                auto held = syncsafe::lock_exclusive(syncsafe::lock_path(counter));
                if (!held) return false;
                auto text = syncsafe::read(counter);
                return text && syncsafe::write_atomic(counter, std::to_string(std::stoi(*text) + 1)).has_value();
            });
        for (const auto& steps : acked) acked_total += static_cast<int>(steps.size());
        // A writer killed after its write but before its report adds a count nobody acknowledged.
        ASSERT_GE(std::stoi(testing_support::read_file(counter)), acked_total);
    }
}

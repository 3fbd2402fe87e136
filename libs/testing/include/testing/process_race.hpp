#pragma once
// Writers in separate processes, some killed with SIGKILL at random moments: for tests of stores
// that several programs edit at once. Each writer reports every step that succeeded through a pipe,
// so the test knows which updates were acknowledged before a kill.
#include <functional>
#include <random>
#include <vector>

namespace testing_support {

struct RaceOptions {
    int writers = 8;
    int steps = 3;
    // Each writer is killed with this chance, at a moment drawn from [0, kill_within_us).
    double kill_chance = 0.5;
    int kill_within_us = 20'000;
};

// Forks the writers; writer w runs step(w, s) for s = 0, 1, ... and exits after the last step. Returns,
// per writer, the steps whose call returned true and was reported before the writer ended. The step
// runs in the child only, which leaves with _exit and never returns into the test.
std::vector<std::vector<int>> race_processes(const RaceOptions& options, std::mt19937& rng,
                                             const std::function<bool(int writer, int step)>& step);

}  // namespace testing_support

/*
 * Forks writers that run the caller's step function, kills some at random moments and returns the
 * steps each one acknowledged. The children share one pipe, which the parent reads only after
 * reaping them all. An acknowledgement thus survives the death of its writer, while a step
 * finished just before the kill may go unreported.
 */
#include "testing/process_race.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

// With a 4-byte int a record takes 8 bytes, so the limit in race_processes admits 8192 of them.
struct Ack {
    int writer;
    int step;
};

void write_ack(int fd, Ack ack) {
    // Smaller than PIPE_BUF, so one write is atomic among the writers.
    while (::write(fd, &ack, sizeof ack) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::vector<std::vector<int>> race_processes(const RaceOptions& options, std::mt19937& rng,
                                             const std::function<bool(int writer, int step)>& step) {
    // Every acknowledgement must fit the pipe, or writers would block while the test waits for them.
    if (static_cast<long>(options.writers) * options.steps * static_cast<long>(sizeof(Ack)) > 65'536)
        throw std::invalid_argument("too many steps for one race");
    std::array<int, 2> pipe_fds{};
    if (::pipe(pipe_fds.data()) != 0) throw std::runtime_error("pipe failed");
    std::vector<pid_t> pids;
    for (int w = 0; w < options.writers; ++w) {
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::close(pipe_fds[0]);
            for (int s = 0; s < options.steps; ++s)
                if (step(w, s)) write_ack(pipe_fds[1], {w, s});
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    ::close(pipe_fds[1]);

    std::bernoulli_distribution killed(options.kill_chance);
    // The inner max keeps the range valid when kill_within_us is 0.
    std::uniform_int_distribution<int> moment(0, std::max(0, options.kill_within_us - 1));
    std::vector<std::pair<int, pid_t>> kills;
    for (pid_t pid : pids)
        if (killed(rng)) kills.emplace_back(moment(rng), pid);
    // Sorted by time, the kills need just one pass of sleeps.
    std::sort(kills.begin(), kills.end());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [at_us, pid] : kills) {
        // Only picks the moment of the kill; nothing waits on it for correctness.
        std::this_thread::sleep_until(start + std::chrono::microseconds(at_us));
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : pids) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // A writer without acknowledgements keeps an empty list; the others list their steps in
    // ascending order.
    std::vector<std::vector<int>> acked(static_cast<std::size_t>(options.writers));
    Ack ack{};
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], &ack, sizeof ack);
        if (n < 0 && errno == EINTR) continue;
        // With every write end closed, read returns 0 after the last record and ends the loop.
        if (n != static_cast<ssize_t>(sizeof ack)) break;
        acked[static_cast<std::size_t>(ack.writer)].push_back(ack.step);
    }
    ::close(pipe_fds[0]);
    return acked;
}

}  // namespace testing_support

/*
 * Exercises the counting of background work and the swapping of a hook during a call. Latches hold
 * a worker or a hook call at a known point, so counts and waits are checked without sleeping. The
 * work tests share one process-wide registry, so a wait from mark 0 also sees work left by other
 * tests.
 */
#include "background/work.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>

#include "background/hook.hpp"

namespace {

using namespace std::chrono_literals;

TEST(BackgroundWork, AScopeWaitsForTheWorkBegunDuringItsLifeAndNamesWhatStillRuns) {
    std::latch go(1);
    std::atomic<bool> done = false;
    background::Group group;
    const auto before = background::mark();
    {
        background::WaitAtEnd scope;
        ASSERT_TRUE(background::start("tamsu-test-work", [&] {
            go.wait();
            done = true;
        }, &group));
        EXPECT_EQ(group.running(), 1);
        EXPECT_EQ(background::running_since(before), std::vector<std::string>{"tamsu-test-work"});
        EXPECT_FALSE(scope.wait(0ms));
        // Released before the scope closes, or its destructor would wait out SCOPE_BOUND for work
        // still blocked on the latch.
        go.count_down();
    }
    EXPECT_TRUE(done);
    // A ticket settles its group before the registry, so the scope's wait also guarantees this
    // count.
    EXPECT_EQ(group.running(), 0);
    EXPECT_TRUE(background::running_since(before).empty());
}

TEST(BackgroundWork, WorkBegunBeforeAMarkIsNotWaitedForAfterIt) {
    std::latch go(1);
    background::Ticket earlier("earlier");
    const auto after = background::mark();
    EXPECT_TRUE(background::wait_since(after, 0ms));
    // Ids start at 1, so mark 0 covers every piece in the process, the earlier ticket included.
    EXPECT_FALSE(background::wait_since(0, 0ms));
    earlier.end();
    EXPECT_TRUE(background::wait_since(0, 0ms));
}

TEST(BackgroundWork, WhatTheWorkHeldIsGoneOnceItCountsAsEnded) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> seen = held;
    background::Group group;
    ASSERT_TRUE(background::start("tamsu-test-held", [held = std::move(held)] {}, &group));
    ASSERT_TRUE(group.wait_idle(background::SCOPE_BOUND));
    EXPECT_TRUE(seen.expired());
}

// A child forked while the parent has work running waits for nothing of the parent's.
TEST(BackgroundWork, AForkedChildWaitsForNoneOfItsParentsWork) {
    background::Ticket parents("parent's work");
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(background::wait_since(0, 0ms) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Hook, ReplacingItWaitsForACallInProgressOnAnotherThread) {
    background::Hook<int(int)> hook;
    EXPECT_EQ(hook.call_or([](int x) { return -x; }, 3), -3);
    std::latch entered(1), release(1);
    std::atomic<bool> call_ended = false;
    hook.exchange([&](int x) {
        entered.count_down();
        release.wait();
        call_ended = true;
        return x;
    });
    std::thread caller([&] { EXPECT_EQ(hook.call_or([](int) { return 0; }, 7), 7); });
    entered.wait();
    // The exchange below blocks this thread until the call ends, so another thread has to open the
    // latch.
    std::thread releaser([&] { release.count_down(); });
    (void)hook.exchange({});
    // The replacement returned, so the call it replaced has ended.
    EXPECT_TRUE(call_ended);
    EXPECT_EQ(hook.call_or([](int x) { return -x; }, 3), -3);
    caller.join();
    releaser.join();
}

TEST(Hook, AHookMayReplaceItselfFromInsideACall) {
    background::Hook<void()> hook;
    // The inner exchange finds one call counted and one on its own thread's stack; 1 == 1, so it
    // returns without waiting for itself.
    hook.exchange([&] { (void)hook.exchange({}); });
    hook.call_or([] {});
    EXPECT_FALSE(hook.installed());
}

}  // namespace

/*
 * Checks how long a SleepInhibitor holds its lock, using a fake blocker that counts the locks
 * alive. A thread behind acquire asks the blocker for the lock and keeps it until the inhibitor is
 * destroyed, so the tests poll for both changes. A refusal ends in a warning, not in a failed
 * acquire.
 */
#include "recording/recorder/inhibit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/log_lines.hpp"
#include "testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using recording::inhibit::SleepBlocker;
using recording::inhibit::SleepInhibitor;
using recording::inhibit::SleepLock;

// Counts live locks so a test can see when the inhibition is held and released.
struct FakeBlocker : SleepBlocker {
    struct Lock : SleepLock {
        explicit Lock(FakeBlocker& b) : owner(b) { ++owner.held; }
        ~Lock() override { --owner.held; }
        // A plain reference, so the blocker has to outlive its locks.
        FakeBlocker& owner;
    };
    std::expected<std::unique_ptr<SleepLock>, std::string> block_sleep(std::string_view reason) override {
        // Stored before the lock raises the atomic held, so a test that has seen held at 1 can
        // read this string although another thread wrote it.
        last_reason = std::string(reason);
        if (refuse) return std::unexpected("no system bus");
        return std::make_unique<Lock>(*this);
    }
    bool refuse = false;
    std::string last_reason;
    std::atomic<int> held{0};
};

TEST(SleepInhibitor, HoldsTheLockUntilTheRecordingReleasesIt) {
    auto blocker = std::make_shared<FakeBlocker>();
    auto inhibitor = SleepInhibitor::acquire("s-1", blocker);
    ASSERT_TRUE(inhibitor.has_value());
    ASSERT_TRUE(eventually([&] { return blocker->held == 1; }));
    EXPECT_EQ(blocker->last_reason, "Tamsu is recording session s-1");
    std::this_thread::sleep_for(50ms);  // nothing but the release ends the hold
    EXPECT_EQ(blocker->held, 1);
    inhibitor.reset();
    EXPECT_TRUE(eventually([&] { return blocker->held == 0; }));
}

TEST(SleepInhibitor, RefusalWarnsWithTheSessionAndTheReleaseStillSucceeds) {
    testing_support::LogLines log;
    auto blocker = std::make_shared<FakeBlocker>();
    blocker->refuse = true;
    auto inhibitor = SleepInhibitor::acquire("s-2", blocker);
    // The refusal happens on the thread, so acquire still gives a value and the warning has to be
    // waited for.
    ASSERT_TRUE(inhibitor.has_value());
    ASSERT_TRUE(log.wait_for("sleep inhibition disabled"));
    EXPECT_EQ(log.matching("sleep inhibition disabled").front(),
              "WARN recording::inhibit SetThreadExecutionState failed; sleep inhibition disabled "
              "(Tamsu is recording session s-2)");
    inhibitor.reset();  // the thread has ended; the stop message goes nowhere without error
    EXPECT_EQ(blocker->held, 0);
}

}  // namespace

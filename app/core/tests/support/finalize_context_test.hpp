#pragma once
// A test with a profile, its application and vault states, an event bus and the recording fake
// services, for calling finalize work directly; it waits for the background runs a test started.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/events.hpp"
#include "support/finalize_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

class FinalizeContextTest : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    std::shared_ptr<app_core::state::AppState> app = std::make_shared<app_core::state::AppState>(profile.path());
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();
    app_core::events::EventBus bus;
    std::shared_ptr<FakeCalls> calls = std::make_shared<FakeCalls>();
    app_core::commands::pipeline::Services services = fake_services(calls);

    void TearDown() override {
        EXPECT_TRUE(app_core::commands::finalize::wait_background_runs(std::chrono::seconds(60)));
        app_core::commands::finalize::join_background_mixdowns();
    }
    // The context of a run, with the services as the test has set them by now.
    app_core::commands::finalize::AppContext ctx() {
        app_core::commands::pipeline::set_services(*app, std::make_shared<app_core::commands::pipeline::Services>(services));
        return {app, vault, &bus};
    }
};

}  // namespace app_core_test

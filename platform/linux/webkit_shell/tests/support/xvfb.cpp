// Every test of this executable runs against a private X server and private XDG folders, so no
// test depends on the machine's display, session bus or home directory.
#include <gtest/gtest.h>

#include "platform_linux/webkit_shell.hpp"
#include "testing/private_display.hpp"

namespace {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The windows draw as the program's do.
        platform_linux::WebKitShell::prepare_environment();
        auto display = testing_support::PrivateDisplay::start();
        ASSERT_TRUE(display) << display.error();
        display_ = std::move(*display);
    }
    void TearDown() override { display_.reset(); }

private:
    std::unique_ptr<testing_support::PrivateDisplay> display_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

#pragma once
// System sleep inhibition through logind's Inhibit call on the system bus. The returned descriptor is the
// inhibition: it lasts exactly as long as the lock that holds it.
#include <chrono>
#include <memory>
#include <string>

#include "recording/recorder/inhibit.hpp"

namespace platform_linux {

struct LogindOptions {
    // Bus address ("unix:path=/run/dbus/system_bus_socket"); empty: the system bus, which honours
    // DBUS_SYSTEM_BUS_ADDRESS.
    std::string bus_address;
    // Bound on connecting and on the call, so a stalled bus cannot hold up a recording's start.
    std::chrono::milliseconds call_timeout{5000};
};

std::shared_ptr<recording::inhibit::SleepBlocker> make_logind_sleep_blocker(LogindOptions options = {});

}  // namespace platform_linux

/*
 * Takes a sleep inhibition from logind and hands it out as an object whose lifetime is the
 * inhibition's. Each block_sleep opens its own bus connection, makes one Inhibit call, duplicates
 * the descriptor in the reply and wraps the copy in a lock. The connection and the reply are
 * released when the call returns; just the duplicated descriptor lives on, so the lock does not
 * depend on the bus or on the blocker that made it.
 */
#include "platform_linux/logind_inhibit.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

namespace platform_linux {
namespace {

using recording::inhibit::SleepLock;
using LockResult = std::expected<std::unique_ptr<SleepLock>, std::string>;

class InhibitDescriptor final : public SleepLock {
public:
    explicit InhibitDescriptor(int fd) : fd_(fd) {}
    // Closing the descriptor is what ends the inhibition, so no further bus call is needed on
    // release.
    ~InhibitDescriptor() override { ::close(fd_); }

private:
    int fd_;
};

// sd-bus reports failures as negative errno values, hence the sign change: -2 is looked up as 2.
std::string errno_text(int negative) { return std::strerror(-negative); }

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

std::expected<Bus, std::string> open_bus(const LogindOptions& options) {
    sd_bus* raw = nullptr;
    if (options.bus_address.empty()) {
        int r = sd_bus_open_system(&raw);
        if (r < 0) return std::unexpected("system bus: " + errno_text(r));
        return Bus(raw);
    }
    int r = sd_bus_new(&raw);
    if (r < 0) return std::unexpected("bus: " + errno_text(r));
    // Owned before it is configured, so a failure in any step below also frees the connection.
    Bus bus(raw);
    // The address and the bus-client flag must be set before the start. The flag makes sd-bus
    // introduce itself with Hello, which a message bus requires before it routes calls.
    if ((r = sd_bus_set_address(raw, options.bus_address.c_str())) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0 ||
        (r = sd_bus_start(raw)) < 0)
        return std::unexpected(fmt::format("bus {}: {}", options.bus_address, errno_text(r)));
    return bus;
}

class LogindSleepBlocker final : public recording::inhibit::SleepBlocker {
public:
    explicit LogindSleepBlocker(LogindOptions options) : options_(std::move(options)) {}

    LockResult block_sleep(std::string_view reason) override {
        auto bus = open_bus(options_);
        if (!bus) return std::unexpected(bus.error());
        // sd-bus counts in microseconds: 5000 ms becomes 5000000.
        const auto timeout_us = static_cast<uint64_t>(options_.call_timeout.count()) * 1000;
        sd_bus_set_method_call_timeout(bus->get(), timeout_us);

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* raw_reply = nullptr;
        // A string_view need not end in a null character, but the call below reads a C string.
        const std::string why(reason);
        // "sleep:idle": neither a sleep request nor logind's idle action may suspend the machine; the screen
        // may still blank.
        int r = sd_bus_call_method(bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "Inhibit", &error, &raw_reply, "ssss",
                                   "sleep:idle", "Tamsu", why.c_str(), "block");
        // Declared after the bus, so the reply is released before the connection it came from.
        std::unique_ptr<sd_bus_message, MessageDeleter> reply(raw_reply);
        if (r < 0) {
            // The server's own message is preferred; the text must be built before the error that
            // owns it is freed.
            std::string text = error.message ? fmt::format("Inhibit: {}", error.message) : "Inhibit: " + errno_text(r);
            sd_bus_error_free(&error);
            return std::unexpected(text);
        }
        int fd = -1;
        if ((r = sd_bus_message_read(reply.get(), "h", &fd)) < 0) return std::unexpected("Inhibit reply: " + errno_text(r));
        // The message owns its descriptor; keep a copy that outlives it.
        int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (held < 0) return std::unexpected(std::string("Inhibit descriptor: ") + std::strerror(errno));
        return std::make_unique<InhibitDescriptor>(held);
    }

private:
    LogindOptions options_;
};

}  // namespace

std::shared_ptr<recording::inhibit::SleepBlocker> make_logind_sleep_blocker(LogindOptions options) {
    return std::make_shared<LogindSleepBlocker>(std::move(options));
}

}  // namespace platform_linux

#pragma once
// A page sink that keeps every event it is handed, optionally failing each delivery.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_core/events.hpp"

namespace app_core_test {

class RecordingSink : public app_core::events::PageSink {
public:
    app_core::events::Delivery deliver(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::string(payload));
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> payloads_of(std::string_view event) const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events())
            if (name == event) out.push_back(payload);
        return out;
    }

    std::optional<std::string> failure;  // when set, every delivery fails with this text

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace app_core_test

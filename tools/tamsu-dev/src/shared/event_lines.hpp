#pragma once
// Events as subcommands print them: one {"event","payload"} line per event, the payload as JSON
// (kept as a string when it is not JSON).
#include <iostream>
#include <nlohmann/json.hpp>

#include "app_core/events.hpp"

namespace tamsu_dev {

class PrintingSink : public app_core::events::PageSink {
public:
    app_core::events::Delivery deliver(std::string_view event, std::string_view payload) override {
        nlohmann::ordered_json line{{"event", std::string(event)}, {"payload", nlohmann::ordered_json::parse(payload, nullptr, false)}};
        if (line["payload"].is_discarded()) line["payload"] = std::string(payload);
        std::cout << line.dump() << std::endl;
        return {};
    }
};

}  // namespace tamsu_dev

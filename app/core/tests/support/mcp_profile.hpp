/*
 * Tool calls run against one application state, vault and bus that live as long as the profile, so
 * what one call changes is still there for the next. A test first puts files into the generated
 * library with the write helpers, then runs a tool by name through `call`, and reads from `pages`
 * what the bus delivered.
 */
#pragma once
// A profile for the MCP tool tests: the application's state over a generated library, an unlocked
// vault, an event bus whose page sink records every event, and this machine's mcp_allow_write.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_core/events.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/mcp/tools.hpp"
#include "app_core/state.hpp"
#include "records/summary.hpp"
#include "records/tags.hpp"
#include "support/recording_sink.hpp"
#include "support/workflow_profile.hpp"

namespace app_core_test {

struct McpProfile : WorkflowProfile {
    std::shared_ptr<app_core::state::AppState> app = std::make_shared<app_core::state::AppState>(profile());
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();
    app_core::events::EventBus bus;
    std::shared_ptr<RecordingSink> pages = std::make_shared<RecordingSink>();

    // Storing an empty key set is what unlocks the vault, so tools find it open but without any
    // provider entry.
    McpProfile() {
        vault->store_keys({});
        bus.set_page_sink(pages);
    }

    app_core::mcp::tools::ToolContext context() { return {app, vault, &bus, nullptr}; }
    app_core::mcp::tools::ToolOutcome call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return app_core::mcp::tools::call_tool(context(), name, args);
    }

    // Loads the settings before changing the one flag, so the other machine settings survive. A
    // failed save marks the test failed but returns only from this helper.
    void allow_write(bool allow) const {
        auto ms = app->load_machine_settings();
        ms.mcp_allow_write = allow;
        ASSERT_TRUE(app_core::settings::save_machine_settings(ms, app->settings_path(), app->machine()));
    }

    // Replaces the whole tags.json, so earlier tags are gone unless passed again.
    void write_tags(std::vector<records::Tag> tags) const {
        records::TagsFile file;
        file.tags = std::move(tags);
        dir.write("tags.json", *file.to_json_pretty());
    }

    void write_summary(std::string_view session, std::string markdown) const {
        records::SessionSummary s;
        s.session_id = std::string(session);
        s.provider = "import";
        s.markdown = std::move(markdown);
        write_file(session, "summary.json", *s.to_json_pretty());
    }
};

}  // namespace app_core_test

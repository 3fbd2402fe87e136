// Two processes editing one profile at once: each adds its own entries to every profile store, and
// every acknowledged entry must be in the store once both have ended. Each process starts with the
// same parsed copies in memory (the caches and the unlocked vault), as two programs on one profile do.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <random>
#include <string>

#include "app_core/bt_prefs.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "app_core/file_cache.hpp"
#include "app_core/commands/integrations/records.hpp"
#include "app_core/commands/library/tags.hpp"
#include "app_core/sessions/upsert_from_attendees.hpp"
#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "app_core/settings.hpp"
#include "recording/mic/speech_levels.hpp"
#include "summarize/prompts.hpp"
#include "support/integrations_profile.hpp"
#include "support/workflow_profile.hpp"
#include "testing/process_race.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
namespace calendar = app_core::commands::calendar;
using app_core::state::AppState;
using app_core::state::VaultState;

constexpr int WRITERS = 2;

struct Store {
    const char* name;
    int steps;  // per writer
    // Adds entry `tag` (unique over both writers) to the store; true when the call succeeded.
    std::function<bool(AppState&, VaultState&, const std::string& tag)> add;
    // The entries in the store as a fresh reader sees them.
    std::function<std::size_t(AppState&)> count;
};

void PrintTo(const Store& store, std::ostream* os) { *os << store.name; }

std::size_t count_or_zero(const auto& loaded, auto size) { return loaded ? size(*loaded) : 0; }

// A vault reader that shares nothing with the writers: the file opened anew.
std::size_t vault_count(const AppState& app, const std::function<std::size_t(const app_core::state::DecryptedKeys&)>& size) {
    VaultState fresh;
    AppState reader(app.profile_dir());
    if (!app_core::commands::lifecycle::unlock_vault(reader, fresh, app_core_test::PASS_A)) return 0;
    return fresh.with_keys([&](app_core::state::DecryptedKeys& k) { return size(k); }).value_or(0);
}

const std::vector<Store>& stores() {
    static const std::vector<Store> table = {
        {"tags.json", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             return app_core::commands::library::create_tag(app.profile_dir(), {tag, "#aabbcc", std::nullopt, std::nullopt}).has_value();
         },
         [](AppState& app) {
             return count_or_zero(app_core::commands::library::list_tags(app.profile_dir()), [](const auto& l) { return l.size(); });
         }},
        {"contacts.json", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             return app_core::sessions::upsert_from_attendees(app.profile_dir(), tag, tag + "@example.com").has_value();
         },
         [](AppState& app) {
             return count_or_zero(app_core::file_cache::load_contacts(app.profile_dir()),
                                  [](const auto& f) { return f.contacts.size(); });
         }},
        {"workflows.json", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             return wf::upsert_workflow(app.profile_dir(), app_core_test::workflow("", tag)).has_value();
         },
         [](AppState& app) {
             return count_or_zero(wf::load_workflows(app.profile_dir()), [](const auto& f) { return f.workflows.size(); });
         }},
        {"workflow_queue.json", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             auto queued = wf::enqueue_runs(app.profile_dir(), records::WorkflowTrigger::deleted, {tag, std::nullopt, {}, {}});
             return queued && *queued == 1;
         },
         [](AppState& app) {
             return count_or_zero(wf::load_queue(app.profile_dir()), [](const auto& q) { return q.runs.size(); });
         }},
        {"prompts.json", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             return app_core::commands::prompts::save_prompt(app.profile_dir(), {std::nullopt, tag, "x", records::PromptOutput::classic})
                 .has_value();
         },
         [](AppState& app) {
             const auto presets = summarize::builtin_presets().size();
             return count_or_zero(app_core::commands::prompts::load_prompts(app.profile_dir()),
                                  [&](const auto& l) { return l.size() - presets; });
         }},
        {"speech_levels.json", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             return recording::speech_levels::update(app.profile_dir(), [&](recording::speech_levels::SpeechLevels& levels) {
                        recording::speech_levels::set_override(levels, tag, -20.0f);
                    }).has_value();
         },
         [](AppState& app) { return recording::speech_levels::load(app.profile_dir()).devices.size(); }},
        // Each edit keeps the members it does not know, so each writer's own member must stay.
        {"settings.json", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             records::Settings incoming;
             incoming.extra[tag] = 1;
             return app_core::commands::settings::write_settings(app, std::move(incoming)).has_value();
         },
         [](AppState& app) { return app_core::settings::load_settings(app.settings_path()).extra.size(); }},
        {"bt_codec_prefs", 200,
         [](AppState& app, VaultState&, const std::string& tag) {
             app_core::bt_prefs::set_cvsd_preference(app.profile_dir(), tag);
             return true;
         },
         [](AppState& app) { return app_core::bt_prefs::load(app.profile_dir()).size(); }},
        // Every vault write seals anew, so these run fewer edits; the fixture keeps the key derivation cheap.
        {"integrations", 40,
         [](AppState& app, VaultState& vault, const std::string& tag) {
             return app_core::commands::integrations::upsert_integration(
                        app, vault, app_core_test::upsert_req(tag, "https://example.com/" + tag, app_core_test::none_input()))
                 .has_value();
         },
         [](AppState& app) { return vault_count(app, [](const auto& k) { return k.integrations.size(); }); }},
        {"calendar subscriptions", 40,
         [](AppState& app, VaultState& vault, const std::string& tag) {
             return calendar::add_subscription(app, vault, {tag, "https://example.com/" + tag + ".ics"}).has_value();
         },
         [](AppState& app) { return vault_count(app, [](const auto& k) { return k.calendar_subscriptions.size(); }); }},
    };
    return table;
}

class TwoProcesses : public app_core_test::VaultFixture, public ::testing::WithParamInterface<Store> {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_core::commands::lifecycle::init_vault(app, vault, app_core_test::PASS_A));
        // The queue's runs come from this one workflow, so each enqueue adds exactly one.
        ASSERT_TRUE(wf::upsert_workflow(profile(), app_core_test::workflow("", "on delete", records::WorkflowTrigger::deleted)));
        // Both processes start with every store already read once, so each holds a copy in memory.
        (void)GetParam().count(app);
    }
};

TEST_P(TwoProcesses, EveryAcknowledgedEditOfBothSurvives) {
    const Store& store = GetParam();
    std::mt19937 rng(7);
    const auto acked = testing_support::race_processes({WRITERS, store.steps, 0.0, 0}, rng, [&](int w, int s) {
        return store.add(app, vault, fmt::format("w{}-{:03}", w, s));
    });
    for (int w = 0; w < WRITERS; ++w) EXPECT_EQ(acked[w].size(), static_cast<std::size_t>(store.steps)) << store.name << " writer " << w;
    // The workflow made in SetUp is counted with the workflows.
    const std::size_t before = std::string_view(store.name) == "workflows.json" ? 1 : 0;
    EXPECT_EQ(store.count(app), before + static_cast<std::size_t>(WRITERS * store.steps)) << store.name;
}

INSTANTIATE_TEST_SUITE_P(ProfileStores, TwoProcesses, ::testing::ValuesIn(stores()), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace

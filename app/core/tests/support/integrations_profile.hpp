/*
 * Gives integration tests a profile whose vault is already initialised, and helpers that change it
 * and then read the result back. Destinations go in through the upsert operation and are read from
 * the held vault keys, while sessions are files under the profile that the code under test can
 * update. The readers fetch the state again on each call, so a test sees what a delivery changed
 * after the session was written.
 */
#pragma once
// A profile with an unlocked passphrase vault for the integration tests: destinations stored through
// the real upsert, sessions with a manifest and Markdown files written to order, and the history read
// back line by line.
#include <string>
#include <vector>

#include "app_core/commands/integrations/delivery.hpp"
#include "app_core/commands/integrations/history.hpp"
#include "app_core/commands/integrations/records.hpp"
#include "app_core/paths.hpp"
#include "records/manifest_store.hpp"
#include "support/vault_fixture.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core_test {

namespace integrations = app_core::commands::integrations;

// "ok", or the error's display text.
template <class T>
std::string result_text(const std::expected<T, app_core::error::AppError>& r) {
    return r ? std::string("ok") : r.error().message();
}

inline records::WebhookAuthInput bearer_input(std::string token) { return records::WebhookAuthBearerInput{std::move(token)}; }
inline records::WebhookAuthInput header_input(std::string name, std::string value) {
    return records::WebhookAuthHeaderInput{std::move(name), std::move(value)};
}
inline records::WebhookAuthInput keep_input() { return records::WebhookAuthKeep{}; }
inline records::WebhookAuthInput none_input() { return records::WebhookAuthNone{}; }

// The defaults describe a new destination with all three payload flags set; pass an id to address
// a stored one.
inline integrations::UpsertIntegration upsert_req(std::string name, std::string url, records::WebhookAuthInput auth,
                                                  records::PayloadSelection payloads = {true, true, true},
                                                  std::optional<std::string> id = std::nullopt) {
    return {std::move(id), std::move(name), true, std::move(url), std::move(auth), payloads};
}

class IntegrationsProfile : public VaultFixture {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests can rely on the vault
    // being ready.
    void SetUp() override { ASSERT_TRUE(app_core::commands::lifecycle::init_vault(app, vault, PASS_A)); }

    // On failure the test is marked failed with the error text but continues with an empty view,
    // so its id must not be relied on then.
    records::IntegrationView add(const integrations::UpsertIntegration& req) {
        auto stored = integrations::upsert_integration(app, vault, req);
        EXPECT_TRUE(stored) << result_text(stored);
        return stored ? *stored : records::IntegrationView{};
    }
    std::vector<records::Integration> stored() {
        // Copies the list out, so the result stays valid after the keys are released. If the keys
        // cannot be had, the result is empty, just as with no destinations.
        return vault.with_keys([](app_core::state::DecryptedKeys& k) { return k.integrations; }).value_or(std::vector<records::Integration>{});
    }

    std::filesystem::path session_folder(const std::string& id) const { return app_core::paths::session_dir(profile(), id); }
    // A recorded meeting: two chunks of 300 and 299 s, two attendees, a title and two tags.
    std::filesystem::path add_session(const std::string& id, std::vector<std::optional<std::uint64_t>> durations = {300, 299}) const {
        records::SessionManifest m;
        m.session_id = id;
        m.created_at_unix_seconds = 1'760'000'000;
        m.title = "Weekly sync";
        m.meeting_id = "meet-" + id;
        m.tag_ids = {"t2", "t1"};
        m.attendees = {{"Ana", records::AttendeeRole::self}, {"Bo", records::AttendeeRole::other}};
        // Chunk numbers start at 0 here. The default durations add up to 599 s, one second short
        // of ten minutes; a nullopt entry makes a chunk without a duration.
        for (std::uint32_t i = 0; i < durations.size(); ++i) {
            records::ChunkManifest c;
            c.index = i;
            c.duration_seconds = durations[i];
            m.chunks.push_back(c);
        }
        const auto folder = session_folder(id);
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(records::save_manifest(folder, m));
        return folder;
    }
    void write_text(const std::string& session, const std::string& file, const std::string& text) const {
        // A failed assertion leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(syncsafe::write(session_folder(session) / file, text));
    }
    std::vector<std::string> sent_ids(const std::string& session) const {
        auto m = records::load_manifest(session_folder(session));
        // The marker keeps a manifest that fails to load distinct from one with no sent ids.
        return m ? m->sent_integration_ids : std::vector<std::string>{"<unreadable>"};
    }
    std::vector<records::HistoryEntry> history() const { return integrations::read_history(app, 500, 0); }
    std::string history_bytes() const {
        const auto file = profile() / integrations::HISTORY_FOLDER / "current.jsonl";
        // A history file that does not exist yet reads as empty text, so a test can compare bytes
        // before and after the first entry.
        return std::filesystem::exists(file) ? testing_support::read_file(file) : std::string();
    }
};

}  // namespace app_core_test

#pragma once
// A profile with one session folder "s1" and a loopback provider whose ollama entry is in the
// unlocked vault: the set-up of the tests of the session-level language-model features.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app_core/settings.hpp"
#include "app_core/state.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/fake_provider.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

struct ProviderSession {
    testing_support::TempDir dir;
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
    testing_support::FakeProvider fake;
    std::filesystem::path folder = app.profile_dir() / "sessions" / "s1";
    std::jthread helper;  // last: joined before the fake goes

    explicit ProviderSession(const std::string& transcript_md) {
        std::filesystem::create_directories(folder);
        write("transcript.md", transcript_md);
    }
    void write(const std::string& name, const std::string& text) { ASSERT_TRUE(syncsafe::write(folder / name, text)); }
    std::string read(const std::string& name) const { return testing_support::read_file(folder / name); }
    // Replaces the vault's keys with this one entry.
    void store(records::ProviderKind kind, records::ProviderConfig config) {
        app_core::state::DecryptedKeys keys;
        keys.providers[kind] = std::move(config);
        vault.store_keys(keys);
    }
    // The vault's one entry: ollama at the loopback provider, answering as `model`.
    void store_fake_ollama(const std::string& model) {
        store(records::ProviderKind::ollama, records::ProviderConfig{std::nullopt, model, fake.base_url()});
    }
    void default_provider(std::optional<records::ProviderKind> kind) {
        records::Settings settings;
        settings.default_summary_provider = kind;
        ASSERT_TRUE(app_core::settings::save_settings(settings, app.settings_path()));
    }
};

}  // namespace app_core_test

/*
 * `make` writes the whole meeting and unlocks the vault in one step; a test then calls a single
 * write helper again to replace just the file it varies. Everything lives under the temporary
 * directory, whose "profile" folder is the application's profile, so the features under test find
 * the files by their usual paths.
 */
#pragma once
// A profile with one finished meeting for the summary and analysis tests: manifest.json (title,
// attendees, tags in a chosen order), transcript.md with time stamps, notes.md, tags.json with
// directives and vocabularies, settings.json, and the vault's keys held in memory.
#include <gtest/gtest.h>

#include <string>

#include "app_core/paths.hpp"
#include "app_core/settings.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"
#include "records/tags.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

inline const std::string SESSION = "tamsu-20261217-090000";
inline const std::string TRANSCRIPT =
    "[00:00:05] **Ana:** We ship the release on Friday.\n\n[00:01:10] **Me:** Budget review moves to Thursday.\n";
inline const std::string NOTES = "- check the capex line\n";

struct SummarySession {
    testing_support::TempDir dir;
    // Built from `dir`, so it must stay declared after it; the directory is then also removed
    // last.
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;

    std::filesystem::path session_dir() const { return app_core::paths::session_dir(app.profile_dir(), SESSION); }
    std::filesystem::path file(std::string_view name) const { return session_dir() / name; }

    records::SessionManifest manifest() const {
        records::SessionManifest m;
        m.session_id = SESSION;
        m.created_at_unix_seconds = 1765962000;
        m.title = "Weekly sync";
        m.meeting_id = "0b8f2f52-5d1e-4c55-9b43-36f5f4c9a1e0";
        // The order differs from tags.json, which lists budget before hiring, and "t-none" has no
        // entry there, so a result shows whose order was followed and how an unknown tag is
        // handled.
        m.tag_ids = {"t-hiring", "t-none", "t-budget", "t-plain"};
        m.attendees = {{"Ana", records::AttendeeRole::other}};
        return m;
    }
    void write_manifest(const records::SessionManifest& m) const { dir.write(rel("manifest.json"), *m.to_json_pretty()); }

    void write_tags(const std::string& budget_prompt = "Focus on costs.", const std::string& budget_vocab = "capex, opex") const {
        records::TagsFile tags;
        // The three tags cover the cases: budget has a directive and a vocabulary, hiring only a
        // vocabulary, plain neither.
        tags.tags = {{"t-budget", "Budget", "#5BA3D0", budget_prompt, budget_vocab, 1, 0},
                     {"t-hiring", "Hiring", "#5BA3D0", std::nullopt, "req", 1, 0},
                     {"t-plain", "Plain", "#5BA3D0", std::nullopt, std::nullopt, 1, 0}};
        dir.write("profile/tags.json", *tags.to_json_pretty());
    }

    // Starts from default settings, not the saved ones, so whatever is not passed here is reset.
    // It creates the profile folder itself and can therefore run before any other file is written.
    void write_settings(std::optional<records::ProviderKind> provider, std::optional<std::string> prompt_id = std::nullopt,
                        std::optional<std::string> display_name = std::nullopt) const {
        std::filesystem::create_directories(app.profile_dir());
        records::Settings s;
        s.default_summary_provider = provider;
        s.default_summary_prompt_id = std::move(prompt_id);
        s.user_display_name = std::move(display_name);
        ASSERT_TRUE(app_core::settings::save_settings(s, app.settings_path()));
    }

    // The session with every file, and the vault unlocked with this entry for the kind.
    void make(records::ProviderKind kind, records::ProviderConfig entry) {
        write_manifest(manifest());
        dir.write(rel("transcript.md"), TRANSCRIPT);
        dir.write(rel("notes.md"), NOTES);
        write_tags();
        write_settings(kind);
        app_core::state::DecryptedKeys keys;
        // The key set starts empty, so this kind is the only provider the vault knows, and it is
        // also the default one in settings.json.
        keys.providers[kind] = std::move(entry);
        vault.store_keys(std::move(keys));
    }

    // Relative to `dir`, whereas `file` gives the full path. The folder is spelled out by hand
    // here and must stay in step with what `session_dir` returns, or tests would write in one
    // place and read in another.
    std::string rel(std::string_view name) const { return "profile/sessions/" + SESSION + "/" + std::string(name); }
};

}  // namespace app_core_test

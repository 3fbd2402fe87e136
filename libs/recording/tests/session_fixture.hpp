#pragma once
// A fresh session folder with its first manifest, a settable clock, log capture and a counter of
// file-store steps, shared by the session-folder, chunk and finalize-stamp tests.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "recording/recorder/session_folder.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace session_test {

namespace fs = std::filesystem;
using recording::recorder::SessionFolder;

inline constexpr std::int64_t kCreatedAt = 1'700'000'000;

inline recording::recorder::SessionStart default_start() {
    recording::recorder::SessionStart s;
    s.session_id = "s1";
    s.created_at_unix_seconds = kCreatedAt;
    s.mic_source_id = 41;
    s.mic_source_node_name = "mic.node";
    s.mic_source_description = "Desk Mic";
    s.system_source_id = 42;
    s.system_source_node_name = "speakers.monitor";
    s.system_source_description = "Monitor of Speakers";
    s.aec_mode = records::AecMode::always;
    return s;
}

struct Session {
    testing_support::TempDir tmp;
    fs::path dir = tmp / "sessions" / "s1";
    SessionFolder folder;

    Session() {
        auto created = recording::recorder::create_session(dir, recording::recorder::first_manifest(default_start()));
        if (!created) throw std::runtime_error(created.error().message());
        folder = std::move(*created);
    }
    fs::path manifest() const { return dir / "manifest.json"; }
    std::string manifest_bytes() const { return testing_support::read_file(manifest()); }
    // Replaces manifest.json on disk with the record, as another editor would.
    void store(const records::SessionManifest& m) const {
        auto text = m.to_json_pretty();
        if (!text) throw std::runtime_error(text.error());
        tmp.write(fs::relative(manifest(), tmp.path()).string(), *text);
    }
};

// Collects every record logged while it lives.
struct LogCapture {
    std::vector<std::pair<logging::Level, std::string>> lines;
    logging::Sink previous;
    LogCapture() {
        previous = logging::set_sink([this](logging::Level l, std::string_view, std::string_view m) {
            lines.emplace_back(l, std::string(m));
        });
    }
    ~LogCapture() { logging::set_sink(previous); }
    bool contains(std::string_view text) const {
        for (const auto& [level, line] : lines)
            if (line == text) return true;
        return false;
    }
};

// Counts the file-store steps per file name and fails those a rule picks (errno, or 0 to let them pass).
struct StoreSteps {
    using Step = syncsafe::seam::Step;
    std::mutex mutex;
    std::map<std::pair<Step, std::string>, int> seen;
    std::function<int(Step, const fs::path&)> fail = [](Step, const fs::path&) { return 0; };
    syncsafe::seam::Scoped seam{[this](Step step, const fs::path& p) {
                                    {
                                        std::lock_guard lock(mutex);
                                        ++seen[{step, p.filename().string()}];
                                    }
                                    return fail(step, p);
                                },
                                [](std::uint64_t) {}};
    int count(Step step, const std::string& file_name) {
        std::lock_guard lock(mutex);
        return seen[{step, file_name}];
    }
};

}  // namespace session_test

#pragma once
// A generated meeting library for the benchmarks: 1,000 sessions written by the recorder's
// session-folder code (12 chunks of 300 s each, six attendees and two speaker labels that carry contact
// ids, transcript.json, transcript.dedup.json and summary.md present), 500 contacts and a 500-tag
// tags.json; and the plain job a listing is measured beside.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app_core/file_cache.hpp"
#include "recording/recorder/capture_control.hpp"
#include "recording/recorder/finalize_stamp.hpp"
#include "recording/recorder/recorder.hpp"
#include "records/tags.hpp"
#include "records/uuid.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace bench_support {

namespace fs = std::filesystem;
namespace rec = recording::recorder;

constexpr int kSessions = 1000;
constexpr int kContacts = 500;
constexpr int kTags = 500;
constexpr std::uint32_t kChunks = 12;

inline std::string contact_name(int i) { return fmt::format("Person {:03} Example", i); }

struct Library {
    testing_support::TempDir root;
    fs::path profile() const { return root / "profile"; }

    Library() {
        records::ContactsFile book;
        for (int i = 0; i < kContacts; ++i)
            book.contacts.push_back({fmt::format("00000000-0000-4000-8000-{:012}", i), contact_name(i), {fmt::format("person{}@example.org", i)}, 1});
        fs::create_directories(profile());
        (void)app_core::file_cache::save_contacts(profile(), book);

        records::TagsFile tags;
        for (int i = 0; i < kTags; ++i)
            tags.tags.push_back({fmt::format("10000000-0000-4000-8000-{:012}", i), fmt::format("Tag {}", i), "#5BA3D0",
                                 i % 3 == 0 ? std::optional<std::string>("Focus on the decisions and their owners.") : std::nullopt,
                                 i % 2 == 0 ? std::optional<std::string>("Kubernetes, GPU, capex") : std::nullopt, 1'700'000'000,
                                 static_cast<std::uint32_t>(i % 7)});
        (void)syncsafe::write_atomic(profile() / "tags.json", *tags.to_json_pretty());

        // One meeting recorded chunk by chunk as the recorder does; the others are that manifest with
        // their own id, times and people, each written by the recorder's create_session.
        const auto recorded = record_session();
        for (int s = 0; s < kSessions; ++s) write_session(s, recorded);
    }

    // The recorder's own steps over a scripted capture: the first manifest, each chunk opened and closed
    // as rotation does, then the finalize stamp.
    records::SessionManifest record_session() const {
        std::int64_t now = 1'700'000'000;
        rec::SessionStart start;
        start.session_id = "recorded";
        start.created_at_unix_seconds = now;
        start.mic_source_description = "Desk mic";
        start.system_source_description = "Speakers";
        auto folder = rec::create_session(root / "recorded", rec::first_manifest(start));
        if (!folder) throw std::runtime_error(folder.error().message());
        auto control = std::make_shared<rec::ScriptedCaptureControl>();
        control->mic = {0, 300 * 16000, 0, 0};
        control->system = {0, 300 * 16000, 0, 0};
        rec::Recorder recorder(std::move(*folder), control, [&now] { return now; });
        for (std::uint32_t c = 0; c < kChunks; ++c) {
            if (!recorder.open_chunk()) throw std::runtime_error("open chunk");
            now += 300;
            const auto open = recorder.take_open_chunk();
            if (!open || !recorder.close_chunk(*open)) throw std::runtime_error("close chunk");
        }
        rec::SessionFolder done = recorder.folder();
        if (!rec::mark_finalized(done, false, [&now] { return now; })) throw std::runtime_error("finalize stamp");
        return done.manifest;
    }

    // Session s, an hour after the one before, with six attendees (five of them contacts) and two
    // labelled speakers, and its transcripts and summary.
    void write_session(int s, records::SessionManifest m) const {
        const std::int64_t shift = static_cast<std::int64_t>(s) * 3600;
        m.created_at_unix_seconds += shift;
        m.session_id = fmt::format("tamsu-{}", m.created_at_unix_seconds);
        m.meeting_id = records::new_uuid_v4();
        if (m.finalized_at_unix_seconds) *m.finalized_at_unix_seconds += shift;
        for (auto& c : m.chunks) {
            c.started_at_unix_seconds += shift;
            if (c.ended_at_unix_seconds) *c.ended_at_unix_seconds += shift;
        }
        m.title = fmt::format("Weekly sync {}", s);
        for (int a = 0; a < 6; ++a)
            m.attendees.push_back({a == 5 ? fmt::format("Guest {}", s) : contact_name((s * 7 + a * 31) % kContacts),
                                   a == 0 ? records::AttendeeRole::self : records::AttendeeRole::other});
        for (std::uint32_t k = 0; k < 2; ++k) {
            const int contact = (s + static_cast<int>(k) * 250) % kContacts;
            m.speaker_map.push_back(
                {k, contact_name(contact), std::nullopt, std::nullopt, 0.9f, fmt::format("00000000-0000-4000-8000-{:012}", contact)});
        }
        auto folder = rec::create_session(profile() / "sessions" / m.session_id, m);
        if (!folder) throw std::runtime_error(folder.error().message());
        for (const char* f : {"transcript.json", "transcript.dedup.json", "summary.md"}) (void)syncsafe::write(folder->dir / f, "{}");
        // Finalize leaves the rendered transcript too; without it every start's sweep would set out to
        // render each one again.
        (void)syncsafe::write(folder->dir / "transcript.md", fmt::format("# Weekly sync {}\n", s));
    }
};

inline Library& library() {
    static Library lib;
    return lib;
}

// The plain job: every manifest read and parsed as a generic JSON value, three files tested.
inline bool is_file(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

inline std::size_t manifest_loop(const fs::path& sessions) {
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(sessions)) {
        auto bytes = syncsafe::read(entry.path() / "manifest.json");
        if (!bytes) continue;
        const auto value = nlohmann::json::parse(*bytes, nullptr, false);
        seen += value.is_object();
        for (const char* f : {"transcript.json", "transcript.dedup.json", "summary.md"}) seen += is_file(entry.path() / f);
    }
    return seen;
}

}  // namespace bench_support

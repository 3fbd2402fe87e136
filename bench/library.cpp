// The meeting library over 1,000 sessions written by the recorder's session-folder code (12 chunks of
// 300 s each, six attendees and two speaker labels that carry contact ids, transcript.json,
// transcript.dedup.json and summary.md present), 500 contacts and a 500-tag tags.json. Each figure runs
// beside the plain job it must stay near, in the same run, and is stated as a ratio:
//   - a listing with the cache dropped against a loop that reads every manifest with syncsafe::read,
//     parses it with nlohmann::json and stats the three files: at most 1.2x;
//   - a cached listing against the cold one: at most 1 %;
//   - list_contacts against reading and parsing the 1,000 manifests alone: at most 1.5x;
//   - load_tags of the unchanged tags.json against parsing that file: at most 5 %.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app_core/commands/file_cache.hpp"
#include "app_core/commands/library/participants.hpp"
#include "app_core/commands/library/listing.hpp"
#include "app_core/commands/library/listing_cache.hpp"
#include "recording/recorder/capture_control.hpp"
#include "recording/recorder/finalize_stamp.hpp"
#include "recording/recorder/recorder.hpp"
#include "records/tags.hpp"
#include "records/uuid.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = recording::recorder;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 1000;
constexpr int kContacts = 500;
constexpr int kTags = 500;
constexpr std::uint32_t kChunks = 12;

std::string contact_name(int i) { return fmt::format("Person {:03} Example", i); }

struct Library {
    testing_support::TempDir root;
    fs::path profile() const { return root / "profile"; }

    Library() {
        records::ContactsFile book;
        for (int i = 0; i < kContacts; ++i)
            book.contacts.push_back({fmt::format("00000000-0000-4000-8000-{:012}", i), contact_name(i), {fmt::format("person{}@example.org", i)}, 1});
        fs::create_directories(profile());
        (void)app_core::commands::file_cache::save_contacts(profile(), book);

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
    }
};

Library& library() {
    static Library lib;
    return lib;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool is_file(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The plain job: every manifest read and parsed as a generic JSON value, three files tested.
std::size_t manifest_loop(const fs::path& sessions) {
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

// The other plain job: every manifest read and parsed into the full record.
std::size_t read_manifests(const fs::path& sessions) {
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(sessions)) {
        auto bytes = syncsafe::read(entry.path() / "manifest.json");
        if (bytes) seen += records::SessionManifest::from_json(*bytes).has_value();
    }
    return seen;
}

std::size_t cold_listing(const fs::path& profile) {
    app_core::commands::library::invalidate_listing_cache();
    return app_core::commands::library::list_sessions(profile)->size();
}

void BM_ListingColdBesideManifestLoop(benchmark::State& state) {
    const auto& lib = library();
    double listing = 0, loop = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(cold_listing(lib.profile()));
        listing += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(manifest_loop(lib.profile() / "sessions"));
        loop += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["listing_ms"] = listing / n;
    state.counters["loop_ms"] = loop / n;
    state.counters["listing_over_loop"] = listing / loop;
}
BENCHMARK(BM_ListingColdBesideManifestLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ListingCachedBesideCold(benchmark::State& state) {
    const auto& lib = library();
    double cold = 0, cached = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(cold_listing(lib.profile()));
        cold += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(app_core::commands::library::list_sessions(lib.profile())->size());
        cached += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cold_ms"] = cold / n;
    state.counters["cached_ms"] = cached / n;
    state.counters["cached_over_cold"] = cached / cold;
}
BENCHMARK(BM_ListingCachedBesideCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ListContactsBesideManifests(benchmark::State& state) {
    const auto& lib = library();
    double contacts = 0, manifests = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(app_core::commands::contacts::list_contacts(lib.profile())->size());
        contacts += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(read_manifests(lib.profile() / "sessions"));
        manifests += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["list_contacts_ms"] = contacts / n;
    state.counters["manifests_ms"] = manifests / n;
    state.counters["contacts_over_manifests"] = contacts / manifests;
}
BENCHMARK(BM_ListContactsBesideManifests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_LoadTagsBesideParse(benchmark::State& state) {
    const auto& lib = library();
    const std::string bytes = *syncsafe::read(lib.profile() / "tags.json");
    (void)app_core::commands::file_cache::load_tags(lib.profile());  // the one parse of an unchanged file
    constexpr int kRounds = 200;
    double load = 0, parse = 0, generic = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(app_core::commands::file_cache::load_tags(lib.profile())->tags.size());
        load += ms_since(t);
        t = Clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(records::TagsFile::deserialize(bytes)->tags.size());
        parse += ms_since(t);
        t = Clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(nlohmann::json::parse(bytes).size());
        generic += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations()) * kRounds;
    state.counters["load_us"] = load * 1000 / n;
    state.counters["parse_us"] = parse * 1000 / n;
    state.counters["generic_parse_us"] = generic * 1000 / n;
    state.counters["load_over_parse"] = load / parse;
    state.counters["load_over_generic_parse"] = load / generic;
}
BENCHMARK(BM_LoadTagsBesideParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

// The calendar refresh over five loopback feeds of 2,000 events each (a team's published calendar:
// meetings over the next sixty days in the feed's VTIMEZONE zone, folded descriptions, attendees),
// at the vault's full key-derivation cost. Beside it, in the same run: one vault::seal of the cache
// plaintext the refresh wrote plus parse_ics of the five bodies, the work a refresh cannot avoid.
// Target: counter `ratio` of BM_RefreshBesideSealAndParse at most 1.2 (fetching, filtering, sorting
// and writing add at most a fifth). BM_UpcomingBesideOpen reports list_upcoming on that cache beside
// one vault::open of its envelope; BM_HostileMonthlyFeedBesideATeamFeed a hostile feed's parse beside a
// team feed's. After one warm-up of each, the two run in alternating pairs;
// `ratio` is the median of the pairs' ratios of the process's CPU time (every thread; the feed server
// runs in a child), `wall_ratio` the same of wall time, and the *_ms counters are medians.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_core/commands/calendar/cache.hpp"
#include "app_core/commands/calendar/ics_parser.hpp"
#include "app_core/commands/calendar/refresh.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "app_core/machine.hpp"
#include "app_core/vault_files.hpp"
#include "support/medians.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "support/work_calendar.hpp"
#include "syncsafe/syncsafe.hpp"
#include "records/uuid.hpp"
#include "testing/temp_dir.hpp"
#include "vault/vault.hpp"

namespace {

namespace calendar = app_core::commands::calendar;

constexpr std::string_view PASSPHRASE = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";
constexpr int FEEDS = 5;
constexpr int EVENTS_PER_FEED = 2'000;
constexpr int PAIRS = 9;
using bench_support::put;

// Local wall time in the feed's zone (standard offset +01:00, close enough for placing meetings).
std::string local_time(std::int64_t unix_seconds) {
    const std::time_t secs = static_cast<std::time_t>(unix_seconds + 3600);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string team_feed(int feed, std::int64_t now) {
    std::mt19937 rng(2025 + feed);
    std::string out = "BEGIN:VCALENDAR\r\nMETHOD:PUBLISH\r\nPRODID:-//Example Corp//Team Calendar 1.0//EN\r\nVERSION:2.0\r\n";
    bench_support::put_work_zone(out);
    const std::int64_t midnight = now - now % 86'400;
    for (int i = 0; i < EVENTS_PER_FEED; ++i) {
        const int topic = static_cast<int>(rng() % 10);
        // From ten days back to fifty days ahead, within office hours.
        const std::int64_t start = midnight + (static_cast<std::int64_t>(rng() % 60) - 10) * 86'400 + (8 + rng() % 9) * 3600;
        const std::int64_t length = 1800 * (1 + static_cast<std::int64_t>(rng() % 3));
        out += "BEGIN:VEVENT\r\n";
        put(out, fmt::format("UID:040000008200E00074C5B7101A82E00800000000{:08X}{:04X}{:02X}@example.test", rng(), i, feed));
        put(out, fmt::format("SUMMARY;LANGUAGE=en-US:{} #{}", bench_support::WORK_TOPICS[topic], i));
        put(out, fmt::format("DTSTART;TZID={}:{}", bench_support::WORK_ZONE, local_time(start)));
        put(out, fmt::format("DTEND;TZID={}:{}", bench_support::WORK_ZONE, local_time(start + length)));
        bench_support::put_meeting_body(out, rng, i, topic);
    }
    return out + "END:VCALENDAR\r\n";
}

// The loopback server of the feeds, in a child process of its own: the figures are this process's,
// and the server's CPU is not one of them. It hands each body to the socket as it stands, without
// copying or compressing it, so the wall time it adds is the transfer itself. It runs until the
// parent closes its end of the pipe.
class FeedServer {
public:
    explicit FeedServer(const std::vector<std::string>& bodies) {
        int port_pipe[2], life_pipe[2];
        if (::pipe(port_pipe) != 0 || ::pipe(life_pipe) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(port_pipe[0]);
            ::close(life_pipe[1]);
            httplib::Server server;
            for (std::size_t f = 0; f < bodies.size(); ++f) {
                const std::string& body = bodies[f];
                server.Get(fmt::format("/team-{}.ics", f), [&body](const httplib::Request&, httplib::Response& res) {
                    res.set_content_provider(body.size(), "text/calendar", [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        return sink.write(body.data() + offset, length);
                    });
                });
            }
            const int port = server.bind_to_any_port("127.0.0.1");
            std::thread loop([&] { server.listen_after_bind(); });
            (void)!::write(port_pipe[1], &port, sizeof port);
            char byte;
            while (::read(life_pipe[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(port_pipe[1]);
        ::close(life_pipe[0]);
        life_ = life_pipe[1];
        int port = 0;
        if (::read(port_pipe[0], &port, sizeof port) != sizeof port) throw std::runtime_error("feed server did not start");
        ::close(port_pipe[0]);
        base_url_ = "http://127.0.0.1:" + std::to_string(port);
    }
    ~FeedServer() {
        ::close(life_);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url(int feed) const { return fmt::format("{}/team-{}.ics", base_url_, feed); }

private:
    pid_t pid_ = -1;
    int life_ = -1;
    std::string base_url_;
};

std::vector<std::string> team_feeds() {
    const auto now = static_cast<std::int64_t>(app_core::machine::unix_now());
    std::vector<std::string> bodies;
    for (int f = 0; f < FEEDS; ++f) bodies.push_back(team_feed(f, now));
    return bodies;
}

// A profile whose unlocked vault holds five subscriptions served by the loopback server.
struct Setup {
    testing_support::TempDir dir;
    std::vector<std::string> bodies = team_feeds();
    FeedServer server{bodies};
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
    std::vector<records::CalendarSubscription> subscriptions;

    Setup() {
        app_core::state::DecryptedKeys keys;
        for (int f = 0; f < FEEDS; ++f) {
            records::CalendarSubscription s;
            s.id = records::new_uuid_v4();
            s.name = fmt::format("Team {}", f);
            s.url = server.url(f);
            s.color_hex = calendar::palette_color(static_cast<std::size_t>(f));
            keys.calendar_subscriptions.push_back(s);
        }
        subscriptions = keys.calendar_subscriptions;
        vault.store_keys(std::move(keys));
        vault.store_passphrase(vault::Secret(PASSPHRASE));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Wall time and the process's CPU time (every thread) spent on one piece of work.
struct Spent {
    double wall = 0, cpu = 0;
};
Spent spent(auto&& work) {
    const double c0 = bench_support::cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), bench_support::cpu_seconds() - c0};
}

// Medians of alternating pairs: one warm-up of each first, then `PAIRS` pairs with the order swapped
// every other pair, so neither side always runs on what the other left in the caches.
struct Pairs {
    std::vector<double> work_wall, work_cpu, anchor_wall, anchor_cpu, ratio, wall_ratio;

    void run(auto&& work, auto&& anchor) {
        work();
        anchor();
        for (int i = 0; i < PAIRS; ++i) {
            Spent w, a;
            if (i % 2 == 0) {
                w = spent(work);
                a = spent(anchor);
            } else {
                a = spent(anchor);
                w = spent(work);
            }
            work_wall.push_back(w.wall * 1e3);
            work_cpu.push_back(w.cpu * 1e3);
            anchor_wall.push_back(a.wall * 1e3);
            anchor_cpu.push_back(a.cpu * 1e3);
            ratio.push_back(w.cpu / a.cpu);
            wall_ratio.push_back(w.wall / a.wall);
        }
    }
    void report(benchmark::State& state, const char* work_name, const char* anchor_name) const {
        using bench_support::median;
        state.counters[fmt::format("{}_ms", work_name)] = median(work_wall);
        state.counters[fmt::format("{}_ms", anchor_name)] = median(anchor_wall);
        state.counters[fmt::format("{}_cpu_ms", work_name)] = median(work_cpu);
        state.counters[fmt::format("{}_cpu_ms", anchor_name)] = median(anchor_cpu);
        state.counters["ratio"] = median(ratio);
        state.counters["wall_ratio"] = median(wall_ratio);
    }
};

void BM_RefreshBesideSealAndParse(benchmark::State& state) {
    auto& s = setup();
    std::uint32_t loaded = 0;
    const auto refresh = [&] {
        auto report = calendar::refresh_all(s.app, s.vault);
        if (!report || !report->errors.empty()) state.SkipWithError("refresh failed");
        else loaded = report->events_loaded;
    };
    // The plaintext of the cache a refresh writes; only its fetch time differs from one refresh to the next.
    refresh();
    const auto plaintext = calendar::load_cache(s.app.profile_dir(), s.vault).value().to_json_compact().value();
    const auto now = static_cast<std::int64_t>(app_core::machine::unix_now());
    const auto seal_and_parse = [&] {
        benchmark::DoNotOptimize(vault::seal(plaintext, PASSPHRASE));
        for (int f = 0; f < FEEDS; ++f)
            benchmark::DoNotOptimize(calendar::parse_ics(s.bodies[f], s.subscriptions[f], now, now + calendar::REFRESH_HORIZON_SECONDS));
    };
    for (auto _ : state) {
        Pairs pairs;
        pairs.run(refresh, seal_and_parse);
        pairs.report(state, "refresh", "seal_parse");
    }
    state.counters["events"] = loaded;
    state.counters["peak_rss_mib"] = bench_support::peak_rss_mb();
}
BENCHMARK(BM_RefreshBesideSealAndParse)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UpcomingBesideOpen(benchmark::State& state) {
    auto& s = setup();
    if (!calendar::load_cache(s.app.profile_dir(), s.vault) && !calendar::refresh_all(s.app, s.vault)) state.SkipWithError("no cache");
    const auto envelope = app_core::state::deserialize_envelope(syncsafe::read(calendar::events_path(s.app.profile_dir())).value()).value();
    std::size_t listed = 0;
    for (auto _ : state) {
        Pairs pairs;
        pairs.run([&] { listed = calendar::list_upcoming(s.app, s.vault, {}).size(); },
                  [&] { benchmark::DoNotOptimize(vault::open(envelope, PASSPHRASE)); });
        pairs.report(state, "upcoming", "open");
    }
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_UpcomingBesideOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

// A hostile feed: 32 MiB of monthly series on the 31st since the year 1500 in a named zone, none of
// which reaches the window. Its parse (the CPU of its refresh) beside the parse of one team feed:
// counters hostile_cpu_ms, normal_cpu_ms (medians) and hostile_events.
std::string hostile_monthly_feed() {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (int i = 0; out.size() < 32u * 1024 * 1024; ++i)
        out += fmt::format("BEGIN:VEVENT\r\nUID:m{}@example.test\r\nDTSTART;TZID=Europe/Berlin:15000131T090000\r\n"
                           "RRULE:FREQ=MONTHLY\r\nEND:VEVENT\r\n",
                           i);
    return out + "END:VCALENDAR\r\n";
}

void BM_HostileMonthlyFeedBesideATeamFeed(benchmark::State& state) {
    auto& s = setup();
    const std::string hostile = hostile_monthly_feed();
    const auto now = static_cast<std::int64_t>(app_core::machine::unix_now());
    std::size_t events = 0;
    for (auto _ : state) {
        Pairs pairs;
        pairs.run([&] { events = calendar::parse_ics(hostile, s.subscriptions[0], now, now + calendar::REFRESH_HORIZON_SECONDS).events.size(); },
                  [&] { benchmark::DoNotOptimize(calendar::parse_ics(s.bodies[0], s.subscriptions[0], now, now + calendar::REFRESH_HORIZON_SECONDS)); });
        pairs.report(state, "hostile", "normal");
    }
    state.counters["hostile_events"] = static_cast<double>(events);
    state.counters["hostile_mib"] = static_cast<double>(hostile.size()) / 1048576.0;
}
BENCHMARK(BM_HostileMonthlyFeedBesideATeamFeed)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

TAMSU_BENCHMARK_MAIN();

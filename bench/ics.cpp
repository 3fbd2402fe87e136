// The ICS feed reader on a generated 10,000-event feed shaped like a team's published work calendar
// (about 8,000 single meetings over 2025 in the feed's VTIMEZONE zone, 2,000 daily and weekly series
// with EXDATEs, folded descriptions, attendee lists, CRLF), read with the refresh's 60-day window,
// beside libical's icalparser_parse_string of the same text (parse only) in the same run.
// Targets: at most 1.1x libical's CPU time (counter `ratio` of BM_ParseBesideLibical); peak memory
// growth at most 4x the feed's size (counter `growth_per_feed_byte` of BM_PeakGrowth, each reading in
// a fresh child process). BM_HostileCap reads a 30 MB feed of 300,000 daily series, which stops at the
// 100,000-event cap.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libical/ical.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "app_core/commands/calendar/ics_parser.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "support/work_calendar.hpp"

namespace {

namespace calendar = app_core::commands::calendar;

constexpr std::int64_t NOW = 1759276800;  // 2025-10-01 00:00 UTC
constexpr std::int64_t HORIZON = NOW + 5'184'000;
using bench_support::put;
using bench_support::WORK_TOPICS;
constexpr const char* ZONE = bench_support::WORK_ZONE;

std::string local_time(std::int64_t day_of_year, int hour, int minute) {
    const auto t = *calendar::civil_to_unix(2025, 1, 1, 0, 0, 0) + day_of_year * 86400;
    const std::time_t secs = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, hour, minute);
}

const std::string& work_calendar() {
    static const std::string text = [] {
        std::mt19937 rng(2025);
        std::string out = "BEGIN:VCALENDAR\r\nMETHOD:PUBLISH\r\nPRODID:-//Example Corp//Team Calendar 1.0//EN\r\nVERSION:2.0\r\n"
                          "X-WR-CALNAME:Product team\r\n";
        bench_support::put_work_zone(out);
        for (int i = 0; i < 10'000; ++i) {
            const bool series = i % 5 == 4;  // 2,000 of them
            const int topic = static_cast<int>(rng() % 10), hour = 8 + static_cast<int>(rng() % 9), minutes = 30 * (1 + static_cast<int>(rng() % 3));
            const std::int64_t day = rng() % 365;
            out += "BEGIN:VEVENT\r\n";
            put(out, fmt::format("UID:040000008200E00074C5B7101A82E00800000000{:08X}{:04X}@example.test", rng(), i));
            put(out, fmt::format("SUMMARY;LANGUAGE=en-US:{} #{}", WORK_TOPICS[topic], i));
            put(out, fmt::format("DTSTART;TZID={}:{}", ZONE, local_time(day, hour, 0)));
            put(out, fmt::format("DTEND;TZID={}:{}", ZONE, local_time(day, hour + minutes / 60, minutes % 60)));
            if (series) {
                if (i % 10 == 4)
                    put(out, rng() % 4 == 0 ? "RRULE:FREQ=DAILY;INTERVAL=1" : fmt::format("RRULE:FREQ=DAILY;COUNT={}", 5 + rng() % 90));
                else
                    put(out, rng() % 4 == 0 ? "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;WKST=MO"
                                            : fmt::format("RRULE:FREQ=WEEKLY;INTERVAL={};BYDAY=TU;UNTIL={}Z", 1 + rng() % 2,
                                                          local_time(std::min<std::int64_t>(day + 30 + rng() % 200, 364), 23, 0)));
                for (int x = 0, n = 1 + static_cast<int>(rng() % 3); x < n; ++x)
                    put(out, fmt::format("EXDATE;TZID={}:{}", ZONE, local_time(day + 7 * (x + 1), hour, 0)));
            }
            bench_support::put_meeting_body(out, rng, i, topic);
        }
        return out + "END:VCALENDAR\r\n";
    }();
    return text;
}

// 30 MB of daily series, each with occurrences in the window.
const std::string& hostile_feed() {
    static const std::string text = [] {
        std::string out = "BEGIN:VCALENDAR\r\n";
        for (int i = 0; i < 300'000; ++i)
            out += fmt::format("BEGIN:VEVENT\r\nUID:s{}\r\nDTSTART:20250901T{:02}0000Z\r\nRRULE:FREQ=DAILY\r\nSUMMARY:Daily {}\r\nEND:VEVENT\r\n", i, i % 24, i);
        return out + "END:VCALENDAR\r\n";
    }();
    return text;
}

records::CalendarSubscription subscription() {
    records::CalendarSubscription s;
    s.id = "6f1c2a4e-0d3b-4f5e-9a7b-1c2d3e4f5a6b";
    s.name = "Product team";
    s.url = "https://calendar.example.test/team.ics";
    return s;
}

std::size_t read_ours(const std::string& text) {
    const auto feed = calendar::parse_ics(text, subscription(), NOW, HORIZON);
    return feed.events.size();
}

std::size_t read_libical(const std::string& text) {
    icalcomponent* c = icalparser_parse_string(text.c_str());
    const std::size_t n = c ? static_cast<std::size_t>(icalcomponent_count_components(c, ICAL_VEVENT_COMPONENT)) : 0;
    if (c) icalcomponent_free(c);
    return n;
}

void BM_ParseIcs(benchmark::State& state) {
    const std::string& text = work_calendar();
    std::size_t events = 0;
    for (auto _ : state) events = read_ours(text);
    state.counters["events"] = static_cast<double>(events);
    state.counters["feed_mib"] = static_cast<double>(text.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseIcs)->Unit(benchmark::kMillisecond);

void BM_LibicalParse(benchmark::State& state) {
    const std::string& text = work_calendar();
    std::size_t events = 0;
    for (auto _ : state) events = read_libical(text);
    state.counters["events"] = static_cast<double>(events);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibicalParse)->Unit(benchmark::kMillisecond);

// Both readers in turn within each iteration, on process CPU time: the ratio holds on a busy machine.
void BM_ParseBesideLibical(benchmark::State& state) {
    const std::string& text = work_calendar();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = bench_support::cpu_seconds();
        benchmark::DoNotOptimize(read_ours(text));
        const double t1 = bench_support::cpu_seconds();
        benchmark::DoNotOptimize(read_libical(text));
        ours += t1 - t0;
        theirs += bench_support::cpu_seconds() - t1;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours * 1e3 / n;
    state.counters["libical_ms"] = theirs * 1e3 / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ParseBesideLibical)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

// The growth of the resident peak while one reader runs, in a child that starts with the text built.
struct Growth {
    double growth_kib = -1;
    std::size_t events = 0;
};
Growth growth_in_child(const std::string& text, std::size_t (*reader)(const std::string&)) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Memory the parent freed would be reused unseen: hand it back first, then let the peak start
        // again from the current size.
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = bench_support::current_rss_bytes() / 1024.0;
        Growth g;
        g.events = reader(text);
        g.growth_kib = peak_kib() - before;
        (void)!::write(fds[1], &g, sizeof g);
        ::_exit(0);
    }
    ::close(fds[1]);
    Growth g;
    if (::read(fds[0], &g, sizeof g) != sizeof g) g = {};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return g;
}

void report_growth(benchmark::State& state, const std::string& text, std::size_t (*reader)(const std::string&)) {
    Growth g;
    for (auto _ : state) g = growth_in_child(text, reader);
    if (g.growth_kib < 0) {
        state.SkipWithError("the child did not report");
        return;
    }
    state.counters["events"] = static_cast<double>(g.events);
    state.counters["feed_mib"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["growth_mib"] = g.growth_kib / 1024.0;
    state.counters["growth_per_feed_byte"] = g.growth_kib * 1024.0 / static_cast<double>(text.size());
}

void BM_PeakGrowth(benchmark::State& state) { report_growth(state, work_calendar(), read_ours); }
BENCHMARK(BM_PeakGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PeakGrowthLibical(benchmark::State& state) { report_growth(state, work_calendar(), read_libical); }
BENCHMARK(BM_PeakGrowthLibical)->Unit(benchmark::kMillisecond)->Iterations(1);

// The hostile feed: time of the whole reading (it stops at the cap) and its memory growth.
void BM_HostileCap(benchmark::State& state) {
    const std::string& text = hostile_feed();
    bool truncated = false;
    std::size_t events = 0;
    for (auto _ : state) {
        const auto feed = calendar::parse_ics(text, subscription(), NOW, HORIZON);
        truncated = feed.truncated;
        events = feed.events.size();
    }
    if (!truncated || events != calendar::MAX_FEED_EVENTS) state.SkipWithError("the cap did not cut the feed");
    const Growth g = growth_in_child(text, read_ours);
    state.counters["feed_mib"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["events"] = static_cast<double>(events);
    state.counters["growth_mib"] = g.growth_kib / 1024.0;
}
BENCHMARK(BM_HostileCap)->Unit(benchmark::kMillisecond);

}  // namespace

TAMSU_BENCHMARK_MAIN();

/*
 * Follows a performance line from proc files to the log. ProcFixture writes a small proc tree,
 * ProcSampler turns it into a reading, build_sample reduces that to a PerfSample and format_report
 * renders the text, with process names shown as salted tags. The last test runs the sampler thread
 * itself and catches its lines through the logging sink. Sink and level are shared by the whole
 * process, so that test puts both back once the thread has gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "app_core/perf.hpp"
#include "logging/log.hpp"
#include "proc_stats.hpp"
#include "testing/temp_dir.hpp"
#include "testing/eventually.hpp"
#include "testing/siphash_reference.hpp"

namespace fs = std::filesystem;
using namespace app_core::perf;

namespace {

using testing_support::eventually;
using testing_support::reference_siphash;

// Rounding differs by part: load keeps two decimals (0.004 prints as 0.00), the process's own CPU
// share one, and the shares in the top list none (3.2 prints as 3). rho is held in hundredths, so
// 81 prints as 0.81.
TEST(PerfReport, FullLineWithTopAndWhisperParts) {
    PerfSample s;
    s.mem_used_mb = 512, s.mem_total_mb = 900, s.mem_avail_mb = 388, s.swap_used_mb = 30, s.swap_total_mb = 243;
    s.load = 0.004, s.self_mb = 81, s.self_cpu = 14.2f;
    s.top = {{"p1c9e03aa", 221, 3.2f}, {"p7f02b611", 81, 14.2f}};
    s.whisper = WhisperCounters{640, 15, 900, 120, 260, 57, 200, 81, true};
    EXPECT_EQ(format_report(s),
              "mem=512/900MB avail=388MB swap=30/243MB load=0.00 self=81MB/14.2% top=[p1c9e03aa 221MB/3%, p7f02b611 81MB/14%] "
              "whisper=[decode:640ms wait:15ms win:900ms backlog:120ms(max 260) n:57 hop:200ms rho:0.81 FLOOR]");
    // Clearing the flag takes away just the last word. An empty top list removes its whole part,
    // not only the text between the brackets.
    s.whisper->floor = false;
    s.top.clear();
    EXPECT_EQ(format_report(s),
              "mem=512/900MB avail=388MB swap=30/243MB load=0.00 self=81MB/14.2% "
              "whisper=[decode:640ms wait:15ms win:900ms backlog:120ms(max 260) n:57 hop:200ms rho:0.81]");
    s.whisper.reset();
    s.load = 1.5;
    EXPECT_EQ(format_report(s), "mem=512/900MB avail=388MB swap=30/243MB load=1.50 self=81MB/14.2%");
}

TEST(PerfTag, SaltedSipHash13OfTheName) {
    // The library's SipHash with the reference's rounds, on the documented message layout.
    const std::uint64_t salt = 0x0123456789abcdefULL;
    for (std::string_view name : {"", "firefox", "a name longer than one sixteen-byte block"}) {
        std::string message;
        // Lowest byte first, so this salt is laid down as ef, cd, ab and so on to 01, whatever the
        // byte order of the machine.
        for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((salt >> (8 * i)) & 0xff));
        message += name;
        message.push_back(static_cast<char>(0xff));
        char expected[16];
        // The tag keeps the low 32 bits of the hash, padded with zeros to eight hex digits. With
        // the p and the closing null that is ten bytes, which fit the buffer.
        std::snprintf(expected, sizeof expected, "p%08x", static_cast<unsigned>(reference_siphash(message, 1, 3) & 0xffffffffu));
        EXPECT_EQ(process_tag(salt, name), expected) << name;
    }
}

// Equal tags within a run let lines be compared with each other, while a new salt gives the same
// name another tag. Names that are not valid UTF-8 must still give a well-formed one.
TEST(PerfTag, StableWithinARunAndDifferentAcrossSalts) {
    EXPECT_EQ(process_tag(7, "pipewire"), process_tag(7, "pipewire"));
    EXPECT_NE(process_tag(7, "pipewire"), process_tag(8, "pipewire"));
    EXPECT_NE(process_tag(7, "pipewire"), process_tag(7, "pulseaudio"));
    EXPECT_TRUE(std::regex_match(process_tag(7, "\xff\xfe bad utf-8"), std::regex("p[0-9a-f]{8}")));
    EXPECT_EQ(process_tag(7, "\xff"), process_tag(7, "\xef\xbf\xbd"));  // unconvertible bytes become U+FFFD
}

// A proc tree with memory, load and a handful of processes.
class ProcFixture : public ::testing::Test {
protected:
    testing_support::TempDir root;
    // Resident size is counted in pages and CPU time in clock ticks. Both units depend on the
    // machine, so the expected values are worked out from these two instead of from constants.
    const long page = ::sysconf(_SC_PAGESIZE);
    const long hz = ::sysconf(_SC_CLK_TCK);

    // Writes one process's stat file. Calling it again with the same pid replaces the counters,
    // which is how a test lets CPU time pass. System time stays 0, so ticks is the process's whole
    // CPU time.
    void process(int pid, const std::string& name, std::uint64_t ticks, std::uint64_t rss_pages) {
        // Fields after the name: state, then fields 4..13, utime (14), stime (15), 16..23, rss (24), more.
        std::string stat = std::to_string(pid) + " (" + name + ") S";
        // The filler has to match the field numbers exactly: one zero too many or too few would
        // move utime and rss to positions where the sampler reads something else.
        for (int f = 4; f <= 13; ++f) stat += " 0";
        stat += " " + std::to_string(ticks) + " 0";
        for (int f = 16; f <= 23; ++f) stat += " 0";
        stat += " " + std::to_string(rss_pages) + " 18446744073709551615 1 1\n";
        root.write(std::to_string(pid) + "/stat", stat);
    }
    void SetUp() override {
        root.write("meminfo",
                   "MemTotal:        1048576 kB\nMemFree:          100 kB\nMemAvailable:     262144 kB\n"
                   "SwapTotal:        204800 kB\nSwapFree:         102400 kB\n");
        root.write("loadavg", "0.42 0.30 0.10 1/234 5678\n");
        root.write("self", "");  // not a process folder
        // A name that merely begins with digits is no process either; if it were counted, the
        // check for seven processes would find an eighth.
        root.write("12x/stat", "bogus");
    }
    // Shifting by 20 turns megabytes into bytes. With 4096-byte pages, 81 MB is 20736 pages.
    std::uint64_t pages_for_mb(std::uint64_t mb) const { return (mb << 20) / static_cast<std::uint64_t>(page); }
};

// Used memory is the total minus what is available, not minus what is free: 1024 - 256 = 768 MB.
// Used swap is 204800 - 102400 kB, or 100 MB. The process's own size is reported apart and also
// competes for the top list, and default whisper counters leave that part out.
TEST_F(ProcFixture, SampleTakesMemoryLoadSelfAndTheFiveLargestProcesses) {
    const pid_t self = 4000;
    process(self, "tamsu", 0, pages_for_mb(81));
    process(1, "init", 0, pages_for_mb(5));
    process(2, "big one", 0, pages_for_mb(300));
    // The name itself contains a closing and an opening parenthesis, so a parser that ends the
    // name at the first closing one would cut it short and misread the fields after it.
    process(3, "odd) (name", 0, pages_for_mb(120));
    process(4, "tie-a", 0, pages_for_mb(50));
    process(5, "tie-b", 0, pages_for_mb(50));
    process(6, "small", 0, pages_for_mb(1));

    ProcSampler sampler(root.path());
    const auto reading = sampler.refresh();
    ASSERT_EQ(reading.processes.size(), 7u);
    const auto s = build_sample(reading, self, 99, WhisperCounters{});
    EXPECT_EQ(s.mem_total_mb, 1024u);
    EXPECT_EQ(s.mem_avail_mb, 256u);
    EXPECT_EQ(s.mem_used_mb, 768u);
    EXPECT_EQ(s.swap_total_mb, 200u);
    EXPECT_EQ(s.swap_used_mb, 100u);
    EXPECT_DOUBLE_EQ(s.load, 0.42);
    EXPECT_EQ(s.self_mb, 81u);
    EXPECT_FALSE(s.whisper.has_value());

    ASSERT_EQ(s.top.size(), 5u);
    std::vector<std::uint64_t> mb;
    for (const auto& t : s.top) mb.push_back(t.mem_mb);
    EXPECT_EQ(mb, (std::vector<std::uint64_t>{300, 120, 81, 50, 50}));
    EXPECT_EQ(s.top[1].tag, process_tag(99, "odd) (name"));
    // Equal sizes keep their listing order.
    const auto a = process_tag(99, "tie-a"), b = process_tag(99, "tie-b");
    // The order in which a directory lists its entries is not fixed, so the test looks up which of
    // the two equal processes came first in this reading.
    const bool a_first = std::find_if(reading.processes.begin(), reading.processes.end(), [](const ProcessInfo& p) {
                             return p.name == "tie-a" || p.name == "tie-b";
                         })->name == "tie-a";
    EXPECT_EQ(s.top[3].tag, a_first ? a : b);
}

// CPU share is the growth in ticks over the time between two readings: 1.5 s of work in 2 s is
// 75%. A process seen for the first time has nothing to compare with and shows 0, however many
// ticks it already has.
TEST_F(ProcFixture, CpuShareComesFromTheChangeBetweenReadings) {
    process(7, "worker", 1000, 1);
    ProcSampler sampler(root.path());
    // The readings take their time as an argument, so two seconds pass without any waiting.
    const auto t0 = ProcSampler::Clock::now();
    EXPECT_EQ(sampler.refresh(t0).processes.at(0).cpu_percent, 0.0f);
    process(7, "worker", 1000 + static_cast<std::uint64_t>(hz) * 3 / 2, 1);  // 1.5 s of CPU in 2 s
    process(8, "newcomer", 500, 1);
    const auto r = sampler.refresh(t0 + std::chrono::seconds(2));
    for (const auto& p : r.processes) {
        if (p.pid == 7) {
            EXPECT_FLOAT_EQ(p.cpu_percent, 75.0f);
        } else {
            EXPECT_EQ(p.cpu_percent, 0.0f);
        }
    }
}

TEST_F(ProcFixture, FewerThanFiveProcessesAreAllListedAndNoneLeavesTopOut) {
    process(1, "one", 0, 10);
    ProcSampler sampler(root.path());
    // Pid 999 is not in the tree, so the process's own size is 0 instead of an error. Counters
    // with n = 3 keep the whisper part.
    const auto s = build_sample(sampler.refresh(), 999, 1, WhisperCounters{.n = 3, .rho = 81});
    EXPECT_EQ(s.top.size(), 1u);
    EXPECT_EQ(s.self_mb, 0u);
    ASSERT_TRUE(s.whisper.has_value());
    EXPECT_EQ(s.whisper->n, 3u);

    // An empty tree lacks meminfo and loadavg as well as processes; the sampler still has to
    // return a reading that can be formatted.
    testing_support::TempDir empty;
    ProcSampler none(empty.path());
    EXPECT_EQ(format_report(build_sample(none.refresh(), 999, 1, {})).find("top="), std::string::npos);
}

// Looks through the names of this process's own threads. The kernel keeps at most 15 bytes of a
// thread name, so a longer one could never match.
bool thread_named(std::string_view name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

TEST(PerfSampler, LogsOnlyWhileRecordingOnANamedThread) {
    std::mutex mutex;
    std::vector<std::string> lines;
    const auto previous_level = logging::max_level();
    logging::set_max_level(logging::Level::Info);
    // The sink is called from the sampler's thread while the test reads the lines, hence the
    // mutex. Filtering by target keeps log lines from other code out of the count.
    auto previous = logging::set_sink([&](logging::Level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex);
        if (target == "app_core::perf") lines.emplace_back(message);
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return lines.size();
    };
    auto recording = std::make_shared<std::atomic<bool>>(false);
    // The callback holds its own shared pointer to the flag, so the flag lives as long as the
    // sampler keeps the callback.
    SamplerSources sources{[recording] { return recording->load(); },
                           [] { return WhisperCounters{.decode = 640, .n = 2, .rho = 81}; }};

    auto stop = spawn_sampler(1, sources);
    ASSERT_TRUE(eventually([] { return thread_named(THREAD_NAME); }));
    // That nothing is logged can only be shown by waiting a fixed time; polling would succeed at
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(count(), 0u);

    recording->store(true);
    ASSERT_TRUE(eventually([&] { return count() > 0; }));
    {
        // The sampler may still append, and a growing vector moves its elements, so the first line
        // is read under the lock.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(lines[0].starts_with("mem=")) << lines[0];
        EXPECT_NE(lines[0].find(" top=[p"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" whisper=[decode:640ms"), std::string::npos) << lines[0];
    }
    // The sink refers to local variables of this test, so the thread has to be gone before the old
    // sink returns and those variables end.
    stop->store(true);
    EXPECT_TRUE(eventually([] { return !thread_named(THREAD_NAME); }));
    logging::set_sink(previous);
    logging::set_max_level(previous_level);
}

}  // namespace

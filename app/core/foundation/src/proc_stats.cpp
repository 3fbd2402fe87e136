/*
 * Parses the text files of a proc file system into memory, load and per-process figures.
 * ProcSampler::refresh combines them into one reading and keeps each process's tick count and the
 * time, so that the next call can turn the difference into CPU percent. Unreadable files do not
 * raise errors: totals stay 0 and the process concerned is left out.
 */
#include "proc_stats.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace app_core::perf {
namespace fs = std::filesystem;
namespace {

// Reads to the end of the stream without asking for a size, as proc files usually report 0. A file
// that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Trailing text is not an error: "12ab" gives 12. Callers that need the whole text to be a number
// must check that themselves.
template <class N>
std::optional<N> number(std::string_view text) {
    N v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

struct StatLine {
    std::string name;
    std::uint64_t ticks = 0;  // user + system
    std::uint64_t rss_pages = 0;
};

// "pid (name) state ppid ...": the name may hold spaces and parentheses, so it ends at the last ')'.
std::optional<StatLine> parse_stat(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatLine out{std::string(text.substr(open + 1, close - open - 1))};
    std::vector<std::string_view> fields;  // fields[0] is the state (field 3 of the line)
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The list starts at field 3 of the line, so index 11 is field 14 (utime), 12 is field 15
    // (stime) and 21 is field 24 (rss, in pages). Reading index 21 needs at least 22 entries.
    if (fields.size() < 22) return std::nullopt;
    auto utime = number<std::uint64_t>(fields[11]), stime = number<std::uint64_t>(fields[12]);
    auto rss = number<std::int64_t>(fields[21]);
    if (!utime || !stime || !rss) return std::nullopt;
    out.ticks = *utime + *stime;
    out.rss_pages = *rss > 0 ? static_cast<std::uint64_t>(*rss) : 0;
    return out;
}

}  // namespace

MemoryInfo read_meminfo(const fs::path& proc_root) {
    MemoryInfo m;
    std::istringstream in(slurp(proc_root / "meminfo"));
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // A line without a number after its key is skipped, and a key that does not appear leaves
        // its figure at 0.
        if (!(fields >> key >> kib)) continue;
        const std::uint64_t bytes = kib * 1024;
        if (key == "MemTotal:") m.total_bytes = bytes;
        else if (key == "MemAvailable:") m.available_bytes = bytes;
        else if (key == "SwapTotal:") m.swap_total_bytes = bytes;
        else if (key == "SwapFree:") m.swap_free_bytes = bytes;
    }
    return m;
}

double read_loadavg(const fs::path& proc_root) {
    std::istringstream in(slurp(proc_root / "loadavg"));
    double load = 0;
    return (in >> load) ? load : 0;
}

ProcSampler::ProcSampler(fs::path proc_root) : root_(std::move(proc_root)) {}

ProcReading ProcSampler::refresh(Clock::time_point now) {
    static const long page = ::sysconf(_SC_PAGESIZE);
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    ProcReading r{read_meminfo(root_), read_loadavg(root_), {}};
    const double elapsed = last_time_ ? std::chrono::duration<double>(now - *last_time_).count() : 0.0;

    std::unordered_map<pid_t, std::uint64_t> ticks;
    std::error_code ec;
    fs::directory_iterator it(root_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto pid = number<pid_t>(it->path().filename().native());
        // Converting back and comparing accepts only plain process ids; "12ab" would otherwise
        // pass as 12.
        if (!pid || std::to_string(*pid) != it->path().filename().native()) continue;
        auto stat = parse_stat(slurp(it->path() / "stat"));
        if (!stat) continue;  // ended between the listing and the read
        float cpu = 0;
        // CPU stays 0 without an earlier count, or when the count fell, as it can when an id was
        // reused by a new process. For example, 50 ticks at 100 per second are 0.5 s; over 2 s
        // elapsed that is 25 percent.
        if (auto prev = last_ticks_.find(*pid); prev != last_ticks_.end() && elapsed > 0 && stat->ticks >= prev->second)
            cpu = static_cast<float>(static_cast<double>(stat->ticks - prev->second) / static_cast<double>(ticks_per_second) /
                                     elapsed * 100.0);
        ticks[*pid] = stat->ticks;
        r.processes.push_back({*pid, std::move(stat->name), stat->rss_pages * static_cast<std::uint64_t>(page), cpu});
    }
    // Replacing the whole map, rather than updating it, drops the processes that have ended.
    last_ticks_ = std::move(ticks);
    last_time_ = now;
    return r;
}

}  // namespace app_core::perf

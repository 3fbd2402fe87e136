/*
 * Reads facts about the host: its name and a form of that name fit for file names, whether it has
 * a battery of its own, the memory available and the wall-clock time. The battery and memory
 * readers work on the path they are given, so they can be pointed at any tree or file of the same
 * layout. Failures are not reported as errors; callers get a fallback such as UNKNOWN_MACHINE,
 * false, an empty optional or 0.
 */
#include "app_core/machine.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <system_error>

#include "char_map.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::machine {
namespace {

std::string trimmed_file(const std::filesystem::path& p) {
    auto text = syncsafe::read(p);
    if (!text) return {};
    auto s = std::string_view(*text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string machine_name() {
    // The buffer is zeroed and gethostname is told of one byte less than its size, so even a name
    // cut at the limit ends in a NUL.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::string(UNKNOWN_MACHINE);
    std::string name(buf);
    if (!text::valid_utf8(name)) return std::string(UNKNOWN_MACHINE);
    return name;
}

std::string machine_key() { return machine_key_for(machine_name()); }

// Letters, digits and hyphens of ASCII stay and other characters become underscores: "my.host"
// gives "my_host". Distinct names can therefore share a key, as "a.b" and "a_b" do.
std::string machine_key_for(std::string_view name) {
    std::string key;
    detail::for_each_char(name, [&](std::int32_t c) {
        key.push_back(detail::is_ascii_alnum(c) || c == '-' ? static_cast<char>(c) : '_');
    });
    return key;
}

bool has_battery(const std::filesystem::path& power_supply_root) {
    std::error_code ec;
    // The error_code forms keep a missing or unreadable directory from throwing; an error ends the
    // loop and the answer is false.
    for (auto it = std::filesystem::directory_iterator(power_supply_root, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        if (trimmed_file(it->path() / "type") != "Battery") continue;
        // Mice and headsets report batteries of scope "Device"; only the system's own counts.
        if (trimmed_file(it->path() / "scope") == "Device") continue;
        return true;
    }
    return false;
}

std::optional<std::uint64_t> available_memory_bytes(const std::filesystem::path& meminfo) {
    std::ifstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        // "MemAvailable:   16146552 kB"
        if (!line.starts_with("MemAvailable:")) continue;
        // 13 is the length of "MemAvailable:". The line "MemAvailable:   16146552 kB" leaves
        // 16146552 and "kB", which gives 16146552 * 1024 = 16534069248 bytes.
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::uint64_t unix_now() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return unix_seconds(ts);
}

std::uint64_t unix_seconds(const timespec& reading) {
    // tv_nsec is always in [0, 1e9) and only adds to tv_sec, so tv_sec is already truncated.
    return reading.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(reading.tv_sec);
}

}  // namespace app_core::machine

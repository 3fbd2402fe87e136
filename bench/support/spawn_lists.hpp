#pragma once
// The argument and environment lists posix_spawn takes, from strings that outlive the call.
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

// The process's own environment with EXTRA after it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// STRINGS as a null-terminated list of C strings.
inline std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace bench_support

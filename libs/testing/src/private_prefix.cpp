/*
 * Makes random path prefixes of 16 hex digits and strips them from paths again.
 */
#include "testing/private_prefix.hpp"

#include <random>

namespace testing_support {

std::string make_private_prefix() {
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string prefix = "/t-";
    for (int i = 0; i < 16; ++i) prefix += "0123456789abcdef"[digit(device)];
    return prefix;
}

std::optional<std::string> strip_private_prefix(std::string_view prefix, std::string_view path) {
    if (!path.starts_with(prefix)) return std::nullopt;
    const auto rest = path.substr(prefix.size());
    if (rest.empty()) return "/";
    // The prefix must end at a segment boundary: /t-ab does not match /t-abc/x, while /t-ab alone
    // yields "/".
    if (rest.front() != '/') return std::nullopt;
    return std::string(rest);
}

}  // namespace testing_support

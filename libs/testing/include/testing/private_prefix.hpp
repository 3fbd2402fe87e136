#pragma once
// A loopback server a test makes answers that test alone. Ports are shared by every test process on
// the machine: a port freed by one test's server is soon bound by another's, and a late retry or a
// client pointed at the old server then reaches the new one. So each server lives under a random
// path prefix that only its own base URL carries, and answers (and counts) nothing else.
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// "/t-" and 16 random hex digits.
std::string make_private_prefix();

// `path` below `prefix` with the prefix taken off ("/" for the prefix itself), or nothing when the
// request did not carry it.
std::optional<std::string> strip_private_prefix(std::string_view prefix, std::string_view path);

// The status and body a server gives a request without its prefix.
inline constexpr int STRAY_REQUEST_STATUS = 421;
inline constexpr std::string_view STRAY_REQUEST_BODY = "this server belongs to another test";

}  // namespace testing_support

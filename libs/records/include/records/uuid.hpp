#pragma once
// The one generator of random ids: tags, contacts, prompts, workflows, runs and new sessions.
#include <expected>
#include <string>

namespace records {

// A random UUID (version 4) in lowercase text, 36 characters.
std::string new_uuid_v4();

// The same, drawn from the kernel's random source, for callers that must not go on when that
// source fails: the error is the system's message.
std::expected<std::string, std::string> draw_uuid_v4();

// Test seam: while one lives, draw_uuid_v4 fails with `error` as a failing random source would.
class ScopedRandomFailure {
public:
    explicit ScopedRandomFailure(std::string error);
    ~ScopedRandomFailure();
    ScopedRandomFailure(const ScopedRandomFailure&) = delete;
    ScopedRandomFailure& operator=(const ScopedRandomFailure&) = delete;
};

}  // namespace records

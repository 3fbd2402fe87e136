#pragma once
// `summarize chapters` and `summarize polish`: the chapterer and the polisher over a backend that
// answers a file's JSON value, printing the result and what the backend was sent.
#include <optional>

#include "shared/registry.hpp"

namespace tamsu_dev {

inline constexpr const char* SUMMARIZE_CHAPTERS_USAGE =
    " | chapters TRANSCRIPT.md --reply FILE | polish --reply FILE ([{label,text}] on stdin)";

// The exit code when `pos` (the positionals after `summarize`) names one of these; nothing otherwise.
std::optional<int> summarize_chapters_cmd(const Args& pos, const Args& args);

}  // namespace tamsu_dev

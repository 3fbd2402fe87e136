#pragma once
// The streamed and one-shot text calls of `tamsu-dev llm`, and the stream parser alone.
#include <optional>

#include "shared/registry.hpp"

namespace tamsu_dev {

inline constexpr const char* LLM_TEXT_USAGE =
    "|stream|complete [--provider KIND] [--label L] [--max-tokens N] --profile DIR ({\"system\",\"messages\"} on stdin)"
    "|sse [--chunk N] (stream bytes on stdin)";

// The exit code when `args` names one of these operations; nothing otherwise.
std::optional<int> llm_text_cmd(const Args& args);

}  // namespace tamsu_dev

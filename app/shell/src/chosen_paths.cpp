/*
 * Remembers the paths answered in dialogs, keyed by dialog kind and window, so that a later check
 * can tell whether a path was chosen there. All three parts must match exactly.
 */
#include <nlohmann/json.hpp>

#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

void ChosenPaths::record(DialogKind kind, std::string_view window, std::string_view path) {
    std::lock_guard lock(mutex_);
    paths_.emplace(kind, std::string(window), std::string(path));
}

void ChosenPaths::record_answer(DialogKind kind, std::string_view window, std::string_view answer_json) {
    // With exceptions off, malformed JSON yields a discarded value, neither string nor array, so
    // nothing is recorded.
    const auto answer = nlohmann::json::parse(answer_json, nullptr, false);
    if (answer.is_string()) return record(kind, window, answer.get_ref<const std::string&>());
    if (!answer.is_array()) return;
    for (const auto& path : answer)
        if (path.is_string()) record(kind, window, path.get_ref<const std::string&>());
}

bool ChosenPaths::chosen(DialogKind kind, std::string_view window, std::string_view path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(std::make_tuple(kind, std::string(window), std::string(path)));
}

}  // namespace tamsu_app

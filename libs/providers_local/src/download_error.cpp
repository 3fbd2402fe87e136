/*
 * Joins an error with its causes, as in "a: b: c", and hands out one mutex per model id.
 */
#include <map>

#include "providers_local/download.hpp"

namespace providers_local::download {

std::string DownloadError::whole_text() const {
    std::string text = message;
    for (const auto& cause : causes) text += ": " + cause;
    return text;
}

std::shared_ptr<std::mutex> model_lock(std::string_view id) {
    static std::mutex map_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard guard(map_mutex);
    auto it = locks.find(id);
    // Entries are not erased, so an id keeps the same mutex until the process ends.
    if (it == locks.end()) it = locks.emplace(std::string(id), std::make_shared<std::mutex>()).first;
    return it->second;
}

}  // namespace providers_local::download

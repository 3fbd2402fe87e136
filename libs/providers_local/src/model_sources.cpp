/*
 * Chooses the download addresses, letting an environment variable replace the built-in one and
 * noting which of the two was used.
 */
#include <cstdlib>
#include <string>

#include "providers_local/download.hpp"

namespace providers_local::download {
namespace {

ModelSource from_env(std::string_view name, std::string_view fallback) {
    const char* value = std::getenv(std::string(name).c_str());
    // A variable set to nothing counts as unset, so it cannot produce an empty address.
    if (value != nullptr && *value != '\0') return {value, "environment"};
    return {std::string(fallback), "default"};
}

}  // namespace

ModelSource model_hub_source() { return from_env(MODEL_HUB_URL_ENV, DEFAULT_MODEL_HUB_URL); }
ModelSource parakeet_archive_source() { return from_env(PARAKEET_ARCHIVE_URL_ENV, DEFAULT_PARAKEET_ARCHIVE_URL); }

std::string model_hub_url() { return model_hub_source().url; }
std::string parakeet_archive_url() { return parakeet_archive_source().url; }

}  // namespace providers_local::download

#include <cstdlib>
#include <string>

#include "providers_local/download.hpp"

#ifndef TAMSU_DEFAULT_MODEL_HUB_URL
#define TAMSU_DEFAULT_MODEL_HUB_URL "https://models.tamsu.invalid/whisper"
#endif
#ifndef TAMSU_DEFAULT_PARAKEET_ARCHIVE_URL
#define TAMSU_DEFAULT_PARAKEET_ARCHIVE_URL "https://models.tamsu.invalid/parakeet/parakeet-tdt-0.6b-v2-onnx.tar.gz"
#endif

namespace providers_local::download {
namespace {

std::string from_env(std::string_view name, const char* fallback) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string model_hub_url() { return from_env(MODEL_HUB_URL_ENV, TAMSU_DEFAULT_MODEL_HUB_URL); }

std::string parakeet_archive_url() { return from_env(PARAKEET_ARCHIVE_URL_ENV, TAMSU_DEFAULT_PARAKEET_ARCHIVE_URL); }

}  // namespace providers_local::download

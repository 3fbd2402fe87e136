#include "providers_http/error.hpp"

#include <fmt/format.h>

namespace providers_http {

std::string fmt_provider_error(const ProviderHttpError& error) {
    switch (error.kind) {
        case ProviderHttpError::Kind::Http: return fmt::format("http error: {}", error.text);
        case ProviderHttpError::Kind::Status: return fmt::format("provider returned non-success status {}: {}", error.status, error.text);
        case ProviderHttpError::Kind::Decode: return fmt::format("response decode error: {}", error.text);
        case ProviderHttpError::Kind::Message: break;
    }
    return error.text;
}

}  // namespace providers_http

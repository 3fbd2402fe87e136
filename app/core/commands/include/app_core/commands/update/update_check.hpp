#pragma once
// Asks the update service for the latest release manifest of this platform and tells whether a
// newer release is out. Nothing is downloaded or installed; the interface may open the address.
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/error.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::update {

using error::AppError;

extern const std::string_view APP_VERSION;         // "1.3.0"
extern const std::string_view BUILD_UNIX_SECONDS;  // decimal text fixed at build time
extern const std::string_view UPDATE_BASE_URL;     // the service's https base, ending in "/updates"
inline constexpr std::string_view PLATFORM_KEY = "linux";
// Points the check at another service at run time, such as a loopback server in tests.
inline constexpr std::string_view UPDATE_BASE_URL_ENV = "TAMSU_UPDATE_BASE_URL";
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{10'000};

struct UpdateInfo {
    std::string current;
    std::string latest;
    bool update_available = false;
    std::string notes;
    std::optional<std::string> url;  // only an https address
    bool operator==(const UpdateInfo&) const = default;
};

// TAMSU_UPDATE_BASE_URL when set and not empty, else the built-in address.
std::string update_base_url();

struct UpdateCheckOptions {
    std::string base_url = update_base_url();
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
};

// "<base>/linux/latest.json"
std::string manifest_url(std::string_view base_url);

// Failures are `Provider`: "update client: ...", "update check: ...", "update check: HTTP 503",
// "update manifest parse: ..." or "update manifest missing `version`".
std::expected<UpdateInfo, AppError> fetch_update_info(const UpdateCheckOptions& options = {});
// The answer once the manifest's body has arrived.
std::expected<UpdateInfo, AppError> update_info_from_manifest(std::string_view body);

std::array<std::uint32_t, 3> parse_version(std::string_view text);
// With a release time: newer than this build and a different version text. Without: a greater
// version triple.
bool update_is_available(std::optional<std::int64_t> released_at_unix, std::string_view build_unix_seconds,
                         std::string_view version, std::string_view app_version);

// {"current","latest","update_available","notes","url"}
nlohmann::ordered_json to_json(const UpdateInfo& info);

}  // namespace app_core::commands::update

template <>
struct jsonrec::Record<app_core::commands::update::UpdateInfo> {
    using T = app_core::commands::update::UpdateInfo;
    static constexpr std::string_view name = "struct UpdateInfo";
    static constexpr auto fields = std::make_tuple(field("current", &T::current), field("latest", &T::latest),
                                                   field("update_available", &T::update_available), field("notes", &T::notes), field("url", &T::url));
};

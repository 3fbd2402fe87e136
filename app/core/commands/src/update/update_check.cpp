/*
 * Asks an update server for a small JSON manifest and decides whether it describes a newer release
 * than the running build. The base address, from the environment or the build, is turned into a
 * manifest address, which fetch_update_info downloads with libcurl. The body then goes to
 * update_info_from_manifest, which needs no network and picks out the version, notes, link and
 * release time. The release time decides if it is present, otherwise the version numbers do.
 * Transport, status and manifest failures all come back as Provider errors.
 */
#include "app_core/commands/update/update_check.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "jsonrec/jsonrec.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::update {

#ifndef TAMSU_APP_VERSION
#define TAMSU_APP_VERSION "1.3.0"
#endif
#ifndef TAMSU_BUILD_UNIX_SECONDS
// With this fallback the build time is 0, so any release time above 0 counts as later than the
// build.
#define TAMSU_BUILD_UNIX_SECONDS "0"
#endif
#ifndef TAMSU_UPDATE_BASE_URL
#define TAMSU_UPDATE_BASE_URL "https://updates.tamsu.invalid/updates"
#endif

const std::string_view APP_VERSION = TAMSU_APP_VERSION;
const std::string_view BUILD_UNIX_SECONDS = TAMSU_BUILD_UNIX_SECONDS;
const std::string_view UPDATE_BASE_URL = TAMSU_UPDATE_BASE_URL;

namespace {

using Json = nlohmann::json;

// Accepts plain digits with at most one leading "+", which is removed because from_chars does not
// take it. Empty text, a minus sign, trailing characters as in "12a" and values too large for the
// type all give none.
template <class N>
std::optional<N> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
    N v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::int64_t build_seconds(std::string_view text) {
    // A leading "-" is a valid signed number here.
    std::int64_t v = 0;
    auto body = text.starts_with('+') ? text.substr(1) : text;
    // Removing the "+" from "+-5" would leave "-5", which from_chars accepts, so the double sign
    // is refused first.
    if (text.starts_with('+') && body.starts_with('-')) return 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // For "12a" from_chars succeeds with 12 and stops at the letter, so the end position has to be
    // checked too. Text that is not a whole number gives 0.
    return (ec == std::errc() && end == body.data() + body.size() && !body.empty()) ? v : 0;
}

// The one address offered to the interface: a manifest could otherwise point it at any scheme.
std::optional<std::string> https_only(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string url = v.get<std::string>();
    if (url.size() < 8 || !text::ascii_iequals(std::string_view(url).substr(0, 8), "https://")) return std::nullopt;
    return url;
}

std::optional<std::string> download_url(const Json& manifest) {
    // A top-level url that is a string settles the matter: if it is not https the answer is none,
    // and the platforms are not tried. A url of another type is passed over.
    if (auto it = manifest.find("url"); it != manifest.end() && it->is_string()) return https_only(*it);
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object() || platforms->empty()) return std::nullopt;
    // nlohmann's object keeps its keys in byte order, so the first entry has the smallest key.
    const Json& first = platforms->begin().value();
    if (!first.is_object()) return std::nullopt;
    auto url = first.find("url");
    return url != first.end() ? https_only(*url) : std::nullopt;
}

// Gives none when the field is missing, is not an integer, or is too large for a signed 64-bit
// value. The caller then falls back to comparing version numbers.
std::optional<std::int64_t> released_at(const Json& manifest) {
    auto it = manifest.find("released_at_unix");
    if (it == manifest.end()) return std::nullopt;
    // The unsigned test must come first, because nlohmann's is_number_integer is also true for
    // unsigned values, and a large one would then skip the range check.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// libcurl's global setup has to run before the first handle is made. The once flag makes parallel
// callers wait until it is done.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver the body in several pieces, so each is appended. Returning any other count
// than the one received would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

std::string update_base_url() {
    const char* value = std::getenv(std::string(UPDATE_BASE_URL_ENV).c_str());
    // A variable that is set but empty counts as unset, so the built-in address is used.
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(UPDATE_BASE_URL);
}

// The base is joined as it stands, so one ending in a slash gives a double slash.
std::string manifest_url(std::string_view base_url) { return fmt::format("{}/{}/latest.json", base_url, PLATFORM_KEY); }

// Reads up to three dot-separated parts, with 0 for one that is missing or not a number. "1.4"
// gives 1, 4, 0 and "1.4.2-rc" gives 1, 4, 0, since "2-rc" is not all digits. A fourth part is
// ignored.
std::array<std::uint32_t, 3> parse_version(std::string_view text) {
    std::array<std::uint32_t, 3> out{0, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        out[i] = parse_decimal<std::uint32_t>(text.substr(0, dot)).value_or(0);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

bool update_is_available(std::optional<std::int64_t> released_at_unix, std::string_view build_unix_seconds,
                         std::string_view version, std::string_view app_version) {
    // With a release time the versions need only differ, and their order does not matter. A build
    // at 1000 running 1.3.0 is offered a 1.2.0 released at 2000.
    if (released_at_unix) return build_seconds(build_unix_seconds) < *released_at_unix && version != app_version;
    // Arrays compare part by part from the left as numbers, so 1.10.0 is above 1.9.5, which a text
    // comparison would get wrong.
    return parse_version(version) > parse_version(app_version);
}

// Only the version is required. Notes, link and release time may be missing or of the wrong type
// without failing the check.
std::expected<UpdateInfo, AppError> update_info_from_manifest(std::string_view body) {
    Json manifest;
    try {
        manifest = Json::parse(body);
    } catch (const Json::parse_error& e) {
        return std::unexpected(AppError::provider(std::string("update manifest parse: ") + e.what()));
    }
    if (!manifest.is_object()) return std::unexpected(AppError::provider("update manifest missing `version`"));
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string())
        return std::unexpected(AppError::provider("update manifest missing `version`"));

    UpdateInfo info;
    info.current = std::string(APP_VERSION);
    info.latest = version->get<std::string>();
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) info.notes = notes->get<std::string>();
    info.url = download_url(manifest);
    // The empty test is needed because an empty version differs from the running one, and with a
    // late enough release time it would count as an update.
    info.update_available = !info.latest.empty() && update_is_available(released_at(manifest), BUILD_UNIX_SECONDS, info.latest, APP_VERSION);
    return info;
}

std::expected<UpdateInfo, AppError> fetch_update_info(const UpdateCheckOptions& options) {
    init_curl_once();
    // The handle is released on each way out, including the early error returns below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(AppError::provider("update client: cannot create the HTTP handle"));

    const std::string url = manifest_url(options.base_url);
    const std::string agent = fmt::format("tamsu/{}", APP_VERSION);
    std::string body;
    char errors[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // curl_easy_setopt takes its value through a variable argument list and reads a long here, so
    // the cast is needed. The limit covers the whole transfer.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The first request may use plain http, but the redirect setting below accepts https alone.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // A redirect may not step down from TLS.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);

    if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
        // libcurl does not fill the buffer for each failure, so the general text for the code
        // stands in when it is empty.
        const std::string text = errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(rc));
        return std::unexpected(AppError::provider("update check: " + text));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // CURLE_OK only says that the transfer finished. A 404 page arrives that way too, and without
    // this test its body would be parsed as a manifest.
    if (status < 200 || status > 299) return std::unexpected(AppError::provider(fmt::format("update check: HTTP {}", status)));
    return update_info_from_manifest(body);
}

// The ordered form keeps the fields in the order they were written, where nlohmann's plain object
// would sort them by key.
nlohmann::ordered_json to_json(const UpdateInfo& info) { return nlohmann::ordered_json::parse(jsonrec::write_compact(info).value()); }

}  // namespace app_core::commands::update

#pragma once
// The three records of the per-user configuration directory: acceptance of the terms and privacy
// notice (eula.json), of the consent notice (consent.json), and the profile location (bootstrap.json).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "jsonrec/codec.hpp"
#include "syncsafe/error.hpp"

namespace app_core::consent {

namespace fs = std::filesystem;

inline constexpr std::uint32_t CURRENT_TOS_VERSION = 1;
inline constexpr std::uint32_t CURRENT_PRIVACY_VERSION = 1;
inline constexpr std::uint32_t CURRENT_CONSENT_VERSION = 1;
inline constexpr std::uint32_t BOOTSTRAP_SCHEMA_VERSION = 1;

struct Eula {
    std::uint32_t tos_version = 0;
    std::uint32_t privacy_version = 0;
    std::uint64_t accepted_at_unix_seconds = 0;
    bool operator==(const Eula&) const = default;
};

struct Consent {
    std::uint32_t version = 0;
    std::uint64_t accepted_at_unix_seconds = 0;
    bool operator==(const Consent&) const = default;
};

struct Bootstrap {
    std::uint32_t schema_version = BOOTSTRAP_SCHEMA_VERSION;
    jsonrec::Path profile_dir;
    bool operator==(const Bootstrap&) const = default;
};

// Status operations never fail: any problem reads as not accepted.
bool eula_status();
syncsafe::Result<void> accept_eula();
bool consent_status();
syncsafe::Result<void> accept_consent();

// No record when the file does not exist; an unreadable or malformed file is an error (invalid
// data, with the reader's text and its line and column).
syncsafe::Result<std::optional<Bootstrap>> read_bootstrap();
syncsafe::Result<void> write_bootstrap(const fs::path& profile_dir);

}  // namespace app_core::consent

template <>
struct jsonrec::Record<app_core::consent::Eula> {
    using T = app_core::consent::Eula;
    static constexpr std::string_view name = "struct Eula";
    static constexpr auto fields = std::make_tuple(field("tos_version", &T::tos_version),
                                                   field("privacy_version", &T::privacy_version),
                                                   field("accepted_at_unix_seconds", &T::accepted_at_unix_seconds));
};

template <>
struct jsonrec::Record<app_core::consent::Consent> {
    using T = app_core::consent::Consent;
    static constexpr std::string_view name = "struct Consent";
    static constexpr auto fields =
        std::make_tuple(field("version", &T::version), field("accepted_at_unix_seconds", &T::accepted_at_unix_seconds));
};

template <>
struct jsonrec::Record<app_core::consent::Bootstrap> {
    using T = app_core::consent::Bootstrap;
    static constexpr std::string_view name = "struct Bootstrap";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version), field("profile_dir", &T::profile_dir));
};

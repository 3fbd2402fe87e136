/*
 * Works out where the program keeps its files and creates the base directories on the way. An
 * override from the environment or the consent bootstrap comes first, and a directory under the
 * XDG data base is the fallback. choose_profile_dir joins the two and keeps the reason an override
 * failed, so that log_override_fallback can report it in a separate step. Functions that take a
 * profile derive paths below it, and a session id is cut down to one folder name before it is
 * joined.
 */
#include "app_core/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "app_core/consent.hpp"
#include "logging/log.hpp"
#include "syncsafe/confine.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::paths {

// Only the last component is made here with mode 0700; missing parents go through
// syncsafe::create_dir_all.
syncsafe::Result<void> create_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (auto parent = dir.parent_path(); !parent.empty())
        if (auto r = syncsafe::create_dir_all(parent); !r) return r;
    // EEXIST counts as success because another process may create the directory between the check
    // above and this call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(syncsafe::Error::from_errno(errno));
    return {};
}

namespace {

// Copies the value, since a later change to the environment can invalidate the pointer from
// getenv. A variable set to nothing comes back as an empty string, not as nullopt, so callers test
// for both.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// An XDG base directory: the variable when it holds an absolute path (the XDG rule), else $HOME/<fallback>.
std::optional<fs::path> xdg_base(const char* variable, const char* home_relative) {
    // A relative value is ignored rather than reported: XDG_DATA_HOME=data still ends in
    // $HOME/.local/share.
    if (auto v = env(variable); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / home_relative;
    return std::nullopt;
}

std::expected<std::optional<fs::path>, syncsafe::Error> with_sessions(fs::path dir) {
    if (auto r = create_private_dir(dir); !r) return std::unexpected(r.error());
    if (auto r = syncsafe::create_dir_all(dir / "sessions"); !r) return std::unexpected(r.error());
    return std::optional<fs::path>(std::move(dir));
}

}  // namespace

// Three outcomes stay apart: an error, nullopt for no override configured, and a directory that
// now exists with its sessions folder. An empty or non-UTF-8 variable counts as unset and lets the
// bootstrap decide.
std::expected<std::optional<fs::path>, syncsafe::Error> profile_dir_override() {
    if (auto v = env("TAMSU_PROFILE_DIR"); v && !v->empty() && text::valid_utf8(*v)) return with_sessions(expand_tilde(*v));
    auto bootstrap = consent::read_bootstrap();
    if (!bootstrap) return std::unexpected(bootstrap.error());
    if (!*bootstrap) return std::nullopt;
    return with_sessions(expand_tilde((*bootstrap)->profile_dir));
}

std::expected<ProfileChoice, std::string> choose_profile_dir() {
    ProfileChoice choice;
    auto chosen = profile_dir_override();
    if (chosen && *chosen) {
        choice.dir = std::move(**chosen);
        return choice;
    }
    // A failed override does not end the choice; its error travels with the default directory.
    // With no override configured the field stays unset, which keeps log_override_fallback silent.
    if (!chosen) choice.override_failure = chosen.error();
    auto fallback = platform_default_profile_dir();
    if (!fallback) return std::unexpected("resolve platform default: " + fallback.error().message());
    choice.dir = std::move(*fallback);
    return choice;
}

void log_override_fallback(const ProfileChoice& choice) {
    if (!choice.override_failure) return;
    ::logging::warn("app_core::paths", "profile override could not be used ({}); using the default profile {}",
                    choice.override_failure->message(), choice.dir.string());
}

syncsafe::Result<fs::path> platform_default_profile_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return std::unexpected(syncsafe::Error::other("could not determine platform-default profile directory"));
    fs::path dir = *base / "tamsu";
    if (auto r = create_private_dir(dir); !r) return std::unexpected(r.error());
    if (auto r = syncsafe::create_dir_all(dir / "sessions"); !r) return std::unexpected(r.error());
    return dir;
}

syncsafe::Result<fs::path> config_dir() {
    auto base = xdg_base("XDG_CONFIG_HOME", ".config");
    if (!base) return std::unexpected(syncsafe::Error::other("could not determine config directory"));
    fs::path dir = *base / "tamsu";
    if (auto r = create_private_dir(dir); !r) return std::unexpected(r.error());
    return dir;
}

fs::path expand_tilde(std::string_view text) {
    auto home = env("HOME");
    if (!home || !text::valid_utf8(text)) return fs::path(text);
    if (text == "~") return fs::path(*home);
    // Both characters go, because joining a path that starts with a slash would discard the home
    // directory. A form such as "~other/x" is returned unchanged.
    if (text.starts_with("~/")) return fs::path(*home) / text.substr(2);
    return fs::path(text);
}

namespace {

// The id's last usable component, or nothing.
std::optional<std::string_view> session_folder_name(std::string_view session_id) {
    // Both separators count, so an id written on another platform cannot climb out either.
    std::string_view last;
    size_t start = 0;
    while (start <= session_id.size()) {
        size_t end = session_id.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = session_id.size();
        auto part = session_id.substr(start, end - start);
        // ".." is remembered on purpose: "a/.." must end as ".." and be refused below, not fall
        // back to "a". Empty parts and "." are skipped, so "a/b/" gives "b".
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == ".." || !text::valid_utf8(last)) return std::nullopt;
    return last;
}

}  // namespace

// Applies the name rules only and does not look at the disk, whereas session_dir also refuses a
// folder that leads out of sessions.
fs::path session_dir_unchecked(const fs::path& profile, std::string_view session_id) {
    const auto name = session_folder_name(session_id);
    return profile / "sessions" / (name ? fs::path(*name) : fs::path(INVALID_SESSION_FOLDER));
}

fs::path session_dir(const fs::path& profile, std::string_view session_id) {
    const fs::path sessions = profile / "sessions";
    const auto name = session_folder_name(session_id);
    // A folder that is a link leading out of sessions/ counts as absent.
    const bool usable = name && syncsafe::confined_path(sessions, *name);
    return sessions / (usable ? fs::path(*name) : fs::path(INVALID_SESSION_FOLDER));
}

fs::path models_dir(const fs::path& profile) { return profile / "models"; }
fs::path logs_dir(const fs::path& profile) { return profile / "logs"; }
fs::path settings_path(const fs::path& profile) { return profile / "settings.json"; }

}  // namespace app_core::paths

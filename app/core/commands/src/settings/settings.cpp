/*
 * Reads, merges and saves the profile's settings and the per-machine settings, serves the css
 * themes, and reports or records which profile folder to use. Each save reloads the stored state
 * under the app's settings lock, changes it and writes it back, so two saves cannot drop each
 * other's fields. The default microphone is stored by key while callers pick it by numeric source
 * id; the two are matched through the source list and a one-entry cache. That cache and the run's
 * default folder are process-wide, each behind its own mutex.
 */
#include "app_core/commands/settings/settings.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "app_core/consent.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/paths.hpp"
#include "app_core/settings.hpp"
#include "app_core/wiring.hpp"
#include "records/list_walks.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::settings {
namespace {

// Held only while the pair is copied in or out, so listing the sources never happens under it.
std::mutex mic_cache_mutex;
// Holds just the last pair stored: remembering a second microphone replaces the first.
std::optional<MicIdPair> mic_cache;

void store_mic_id(std::string key, std::uint32_t id) {
    std::lock_guard lock(mic_cache_mutex);
    mic_cache = MicIdPair{std::move(key), id};
}

// The quoted form of a text in messages.
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The name becomes a file name under the profile's css folder, so path separators are refused, and
// so is ".." anywhere in it. "my theme-2.1" passes; "a/b" fails on the slash and "a..b" on the
// dots.
bool valid_theme_name(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Cuts from the first ":root" up to the first closing brace after it, so the block must not
// contain nested braces. Without a complete block the answer is an empty rule, which keeps the
// generated theme text well formed.
std::string design_token_block(std::string_view sheet) {
    const auto root = sheet.find(":root");
    if (root != std::string_view::npos) {
        const auto close = sheet.find('}', root);
        // The + 1 takes the brace in: with ":root" at 4 and the brace at 20, 17 characters are
        // cut.
        if (close != std::string_view::npos) return std::string(sheet.substr(root, close - root + 1));
    }
    return ":root {\n}";
}

// Unset, empty and non-UTF-8 values all count as absent, so callers fall through to their next
// choice. The text is copied because a later change to the environment may invalidate getenv's
// pointer.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || !text::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::mutex run_default_mutex;
// While set, this wins over the environment in platform_default_text; passing nullopt to the
// setter brings the environment lookup back.
std::optional<std::string> run_default;

// The platform default folder, computed without creating anything.
std::string platform_default_text() {
    {
        std::lock_guard lock(run_default_mutex);
        if (run_default) return *run_default;
    }
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and HOME is tried
    // next.
    if (auto data = env_text("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) return (fs::path(*data) / "tamsu").string();
    if (auto home = env_text("HOME")) return (fs::path(*home) / ".local" / "share" / "tamsu").string();
    // The error_code overload keeps a failed temp folder lookup from throwing.
    std::error_code ec;
    return (fs::temp_directory_path(ec) / "tamsu").string();
}

}  // namespace

// No backend gives an empty lister, which callers must test before calling. Otherwise the closure
// shares ownership, so the backend lives at least as long as the lister.
SourceLister lister_of(std::shared_ptr<audio_engine::CaptureBackend> backend) {
    if (!backend) return {};
    return [backend] { return backend->list_sources(); };
}

void remember_mic_id(std::string key, std::uint32_t id) { store_mic_id(std::move(key), id); }

// Returns a copy, so the caller can compare key and id without holding the lock while another
// thread replaces the pair.
std::optional<MicIdPair> cached_mic_id() {
    std::lock_guard lock(mic_cache_mutex);
    return mic_cache;
}

// A cached pair is used without asking the source list again, so an id that has since changed
// keeps being handed out until the pair is replaced or cleared here.
void clear_mic_id_cache() {
    std::lock_guard lock(mic_cache_mutex);
    mic_cache.reset();
}

// Derives the id from the stored key and leaves an id already present alone. When there is no
// lister, the listing fails or no source has the key, the id just stays empty: the settings are
// still a valid answer.
void fill_default_mic_source_id(records::MachineSettings& settings, const SourceLister& list) {
    if (settings.default_mic_source_id || !settings.default_mic_key) return;
    if (auto cached = cached_mic_id(); cached && cached->key == *settings.default_mic_key) {
        settings.default_mic_source_id = cached->id;
        return;
    }
    if (!list) return;
    auto sources = list();
    if (!sources) return;
    for (const auto& s : *sources) {
        if (s.key.value != *settings.default_mic_key) continue;
        settings.default_mic_source_id = s.id;
        // Remembered so that the next lookup of the same key needs no listing.
        store_mic_id(s.key.value, s.id);
        return;
    }
}

records::Settings read_settings(const AppState& app) { return app_core::settings::load_settings(app.settings_path()); }

// The lock spans load and save, so the extras merged in are the ones being overwritten.
Result<> write_settings(const AppState& app, records::Settings incoming) {
    auto lock = app.lock_settings();
    const auto current = app_core::settings::load_settings(app.settings_path());
    // Extra keys the caller did not send are kept, and try_emplace lets the caller's value win.
    // Stored {a:1, b:2} with incoming {b:3} saves {a:1, b:3}, so leaving a key out does not delete
    // it.
    for (const auto& [key, value] : current.extra) incoming.extra.try_emplace(key, value);
    if (auto saved = app_core::settings::save_settings(incoming, app.settings_path()); !saved)
        return std::unexpected(AppError::io(saved.error().message()));
    return {};
}

// Works on a fresh load rather than the caller's copy, so a settings change saved a moment earlier
// survives.
Result<> set_default_summary_prompt(const AppState& app, std::string_view id) {
    auto lock = app.lock_settings();
    auto current = app_core::settings::load_settings(app.settings_path());
    current.default_summary_prompt_id = std::string(id);
    if (auto saved = app_core::settings::save_settings(current, app.settings_path()); !saved)
        return std::unexpected(AppError::config("save settings: " + saved.error().message()));
    return {};
}

// The id is filled in for the answer only; nothing is saved here.
records::MachineSettingsAnswer machine_settings(const AppState& app, const SourceLister& list) {
    auto settings = app.load_machine_settings();
    fill_default_mic_source_id(settings, list);
    return {app.machine().name, std::move(settings)};
}

// Copies the listed fields onto the stored settings instead of saving `incoming` whole, so
// whatever is not listed, such as the diarizer that set_diarizer manages, keeps its stored value.
Result<records::MachineSettingsAnswer> update_machine_settings(const AppState& app, const records::MachineSettings& incoming,
                                                               const SourceLister& list) {
    // What to do with the stored key, worked out before the settings lock is taken.
    enum class KeyChange { Keep, Clear, Set };
    // Keep also covers an id that cannot be resolved, because there is no lister, the listing
    // failed or no source matches: the stored key is then left alone rather than lost.
    KeyChange change = KeyChange::Keep;
    std::string new_key;
    // An id takes precedence over a key sent with it. A key sent alone is not copied; it only
    // prevents the clearing below.
    if (incoming.default_mic_source_id) {
        const auto id = *incoming.default_mic_source_id;
        if (auto cached = cached_mic_id(); cached && cached->id == id) {
            change = KeyChange::Set;
            new_key = cached->key;
        } else if (list) {
            if (auto sources = list()) {
                for (const auto& s : *sources) {
                    if (s.id != id) continue;
                    change = KeyChange::Set;
                    new_key = s.key.value;
                    store_mic_id(new_key, id);
                    break;
                }
            }
        }
    } else if (!incoming.default_mic_key) {
        // Neither id nor key was sent, which means no default microphone.
        change = KeyChange::Clear;
    }

    records::MachineSettings saved;
    {
        auto lock = app.lock_settings();
        // Loaded only now, under the lock, since the file may have changed while the sources were
        // being listed.
        saved = app_core::settings::load_machine_settings(app.settings_path(), app.machine());
        if (change == KeyChange::Clear) saved.default_mic_key.reset();
        if (change == KeyChange::Set) saved.default_mic_key = new_key;
        // Only the key goes to disk; the id is looked up from it again for the answer.
        saved.default_mic_source_id.reset();
        saved.aec_mode_override = incoming.aec_mode_override;
        saved.show_live_captions = incoming.show_live_captions;
        // The stored active choice is set aside because the next line replaces the whole asr
        // group: with A stored and B incoming, A is saved.
        auto active = saved.asr.active;
        saved.asr = incoming.asr;
        saved.asr.active = std::move(active);
        saved.denoise_enabled = incoming.denoise_enabled;
        saved.debug_level = incoming.debug_level;
        saved.ui_zoom = incoming.ui_zoom;
        saved.css_theme = incoming.css_theme;
        saved.appearance = incoming.appearance;
        saved.mcp_enabled = incoming.mcp_enabled;
        saved.mcp_port = incoming.mcp_port;
        saved.mcp_allow_write = incoming.mcp_allow_write;
        if (auto r = app_core::settings::save_machine_settings(saved, app.settings_path(), app.machine()); !r)
            return std::unexpected(AppError::config("save settings: " + r.error().message()));
    }
    // Runs after the lock is released, as it may list the sources again, and after the save, so
    // the id reaches the answer but not the file.
    fill_default_mic_source_id(saved, list);
    return records::MachineSettingsAnswer{app.machine().name, std::move(saved)};
}

// The choice is checked before the lock and the load, so an unknown name leaves the stored
// settings untouched.
Result<records::DiarizerChoiceAnswer> set_diarizer(const AppState& app, std::string_view choice) {
    if (choice != "kmeans" && choice != "voxseg") return std::unexpected(AppError::config(fmt::format("unknown diarizer: {}", choice)));
    auto lock = app.lock_settings();
    auto settings = app_core::settings::load_machine_settings(app.settings_path(), app.machine());
    settings.diarizer = std::string(choice);
    if (auto r = app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()); !r)
        return std::unexpected(AppError::config("save settings: " + r.error().message()));
    return records::DiarizerChoiceAnswer{app.machine().name, std::string(choice)};
}

records::DiarizerChoiceAnswer diarizer_status(const AppState& app) {
    return {app.machine().name, app.load_machine_settings().diarizer};
}

// The name is checked before it is joined into a path; a name that fails never reaches the file
// system.
Result<std::string> read_css_theme(const AppState& app, std::string_view name) {
    if (!valid_theme_name(name)) return std::unexpected(AppError::config("invalid theme name " + quoted(name)));
    const fs::path file = app.profile_dir() / "css" / (std::string(name) + ".css");
    std::error_code ec;
    // The size is asked first so that an oversized file is refused without being read into memory.
    // A failure to get it is reported as a missing theme, whatever its cause.
    const auto size = fs::file_size(file, ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("theme {} not found", quoted(name))));
    if (size > MAX_THEME_BYTES) return std::unexpected(AppError::config(fmt::format("theme {} exceeds 512 KB", quoted(name))));
    auto text = syncsafe::read_to_string(file);
    if (!text) return std::unexpected(AppError::io("read theme: " + text.error().message()));
    return std::move(*text);
}

std::string default_theme_text() {
    return "/* Tamsu theme override.\n"
           "\n"
           "Files in this folder load AFTER the built-in stylesheet \u2014 override\n"
           "only what you name. The block below is this build's design tokens\n"
           "for reference; uncomment and change values, or add any CSS rules.\n"
           "Copy this file to create new themes; every .css file here appears\n"
           "in Settings \u2192 Display. */\n"
           "\n"
           "/*\n" +
           design_token_block(wiring::current()->builtin_stylesheet) + "\n*/\n";
}

// Listing also prepares the folder: it is created when absent and given a default.css to start
// from.
Result<std::vector<std::string>> list_css_themes(const AppState& app) {
    const fs::path dir = app.profile_dir() / "css";
    if (auto r = syncsafe::create_dir_all(dir); !r) return std::unexpected(AppError::io("css dir: " + r.error().message()));
    std::error_code ec;
    // Written only when absent, so a user's edits to default.css are kept. A failed write is
    // ignored because the other themes can still be listed.
    if (!fs::is_regular_file(dir / "default.css", ec)) (void)syncsafe::write(dir / "default.css", default_theme_text());
    auto listing = records::DirListing::open(dir);
    if (!listing) return std::unexpected(AppError::io("css dir: " + listing.error().message()));
    std::vector<std::string> names;
    while (auto name = records::list_dir_names(*listing)) names.push_back(std::move(*name));
    // Directory order is unspecified, so sorting gives a stable list.
    std::ranges::sort(names);
    return names;
}

// Here an empty lister is an error, unlike in fill_default_mic_source_id, because the sources are
// the whole answer.
Result<std::vector<AudioSourceView>> list_audio_sources(const SourceLister& list) {
    if (!list) return std::unexpected(AppError::config("audio enum task failed: no sound server"));
    auto sources = list();
    if (!sources) return std::unexpected(AppError::recording("list sources: " + sources.error().display()));
    std::vector<AudioSourceView> out;
    for (const auto& s : *sources) out.push_back({s.id, s.is_monitor ? "monitor" : "mic", s.node_name, s.description});
    return out;
}

Result<BootstrapStatus> bootstrap_status() {
    auto record = consent::read_bootstrap();
    if (!record) return std::unexpected(AppError::io(record.error().message()));
    BootstrapStatus status;
    // A missing record is a normal answer with has_bootstrap false and no profile_dir; only a
    // failed read is an error.
    status.has_bootstrap = record->has_value();
    if (*record) status.profile_dir = paths::expand_tilde((*record)->profile_dir).string();
    status.platform_default = platform_default_text();
    if (auto env = env_text("TAMSU_PROFILE_DIR")) status.env_override = paths::expand_tilde(*env).string();
    return status;
}

void set_run_default_profile_dir(std::optional<std::string> dir) {
    std::lock_guard lock(run_default_mutex);
    run_default = std::move(dir);
}

// The folder is created before the record is written, so a folder that cannot be made leaves the
// old record in place.
Result<> prepare_profile_dir(std::string_view dir) {
    const fs::path path = paths::expand_tilde(dir);
    if (auto r = syncsafe::create_dir_all(path); !r)
        return std::unexpected(AppError::io(fmt::format("create {}: {}", path.string(), r.error().message())));
    if (auto r = consent::write_bootstrap(path); !r) return std::unexpected(AppError::io(r.error().message()));
    return {};
}

// Does nothing when no restart hook is wired.
void request_restart() {
    if (const auto wired = wiring::current(); wired->restart) wired->restart();
}

}  // namespace app_core::commands::settings

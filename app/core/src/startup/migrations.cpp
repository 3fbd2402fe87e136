/*
 * Upgrades a profile's stored data in named steps and records each finished step in
 * migrations.json, so it is not run again. Most steps run in turn on the calling thread; the
 * speech level backfill runs on a background thread, with a flag and a condition variable to show
 * its progress. The older vault import has its own marker file and must come first, because
 * re-sealing the vault would lose the tags it rescues. A failed step stays unrecorded and is tried
 * again, so steps must bear being repeated.
 */
#include "app_core/startup/migrations.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app_core/sessions/contacts.hpp"
#include "app_core/file_cache.hpp"
#include "app_core/commands/integrations/history.hpp"
#include "app_core/machine.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/vault_files.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "app_core/wiring.hpp"
#include "background/work.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "records/history_lines.hpp"
#include "records/list_walks.hpp"
#include "records/manifest.hpp"
#include "recording/recorder/session_folder.hpp"
#include "recording/mic/speech_levels.hpp"
#include "records/manifest_store.hpp"
#include "transcript/energy_gate.hpp"
#include "records/migrations.hpp"
#include "records/tags.hpp"
#include "syncsafe/syncsafe.hpp"
#include "vault/vault.hpp"

namespace app_core::migrations {
namespace {

constexpr std::string_view LOG_TARGET = "app_core::migrations";

// Guards the read, change and write of migrations.json within this process. The backfill thread
// and a later run can both add an id, and without the lock one could write over the other's.
std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

// Looks at the path itself, so a symbolic link is not a regular file even when it points at one.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

// If the marker can't be written, the step's work stands but the step will run again next time.
void record(const fs::path& path, std::string_view id) {
    if (auto saved = save_applied(path, id); saved)
        logging::info(LOG_TARGET, "migration {}: applied", id);
    else
        logging::warn(LOG_TARGET, "migration {}: applied but marker write failed: {}", id, saved.error().message());
}

// Compares against the list read when the run began. A failure is logged and not passed on, so the
// steps after it still get their turn.
template <class Step>
void run_step(const fs::path& path, const std::vector<std::string>& applied, std::string_view id, Step&& step) {
    if (std::ranges::find(applied, id) != applied.end()) return;
    if (auto r = step(); r)
        record(path, id);
    else
        logging::warn(LOG_TARGET, "migration {}: failed (will retry next unlock): {}", id, r.error().message());
}

// True from the moment a run claims the backfill until its work ends or its thread fails to start.
std::atomic<bool> backfill_flag{false};
std::mutex backfill_mutex;
std::condition_variable backfill_done;

// The flag changes under the mutex so that a waiter can't test it, find it set and then miss the
// notification before it goes to sleep.
void clear_backfill_flag() {
    {
        std::lock_guard lock(backfill_mutex);
        backfill_flag.store(false);
    }
    backfill_done.notify_all();
}

// The window levels of up to four chunks, stopping once both lists hold 60 values.
transcript::energy_gate::WindowLevels session_window_levels(const fs::path& session) {
    std::vector<fs::path> chunks;
    std::error_code ec;
    for (fs::directory_iterator it(session / "chunks", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) chunks.push_back(it->path());
    // Directory order is unspecified; sorting by path makes the choice of the first four chunks
    // repeatable.
    std::ranges::sort(chunks);
    transcript::energy_gate::WindowLevels all;
    for (std::size_t i = 0; i < chunks.size() && i < 4; ++i) {
        // Both lists must be long enough. With 70 speech and 20 residue values after the first
        // chunk, the second is still measured. A chunk is added whole, so a list can end up longer
        // than 60.
        if (all.speech.size() >= 60 && all.residue.size() >= 60) break;
        // The mic_aec.wav recording is preferred where it exists as a regular file; otherwise the
        // plain microphone file is measured.
        const fs::path mic = regular_file(chunks[i] / "mic_aec.wav") ? chunks[i] / "mic_aec.wav" : chunks[i] / "mic.wav";
        auto levels = transcript::energy_gate::measure_window_levels(mic, chunks[i] / "system.wav");
        // A chunk that can't be measured still uses up one of the four places.
        if (!levels) continue;
        all.speech.insert(all.speech.end(), levels->speech.begin(), levels->speech.end());
        all.residue.insert(all.residue.end(), levels->residue.begin(), levels->residue.end());
    }
    return all;
}

}  // namespace

bool backfill_running() { return backfill_flag.load(); }

// Returns true at once when no backfill is running, and false if it is still running when the
// limit passes. The predicate also covers spurious wakeups.
bool wait_for_backfill(std::chrono::milliseconds limit) {
    std::unique_lock lock(backfill_mutex);
    return backfill_done.wait_for(lock, limit, [] { return !backfill_flag.load(); });
}

// Derives speech levels from past sessions and adds them to the profile's level store, then
// records the migration and clears the running flag. The caller must already have set that flag.
void speech_levels_backfill(const fs::path& profile, const fs::path& sessions, const fs::path& migrations_json) {
    namespace levels_store = recording::speech_levels;
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (fs::directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
    std::vector<records::NumberedSessionDir> numbered;
    records::SessionDirsWalk walk{dirs};
    while (auto d = records::numbered_session_dirs_next(walk)) numbered.push_back(std::move(*d));
    // Highest session number first, so the limit per device below keeps the sessions with the
    // highest numbers.
    std::ranges::stable_sort(numbered, std::greater<>{}, &records::NumberedSessionDir::number);

    std::map<std::string, int> added;
    std::vector<std::pair<std::string, levels_store::LevelSample>> samples;
    for (const auto& session : numbered) {
        const auto probe = recording::recorder::read_probe(session.path);
        if (!probe.mic_source_description || !probe.mic_voice_processed) continue;
        const std::string& device = *probe.mic_source_description;
        // Only sessions that yielded a sample count towards the ten. If a device has 14 sessions
        // and the first two give no levels, the next ten are used and the last two are not
        // measured.
        if (added[device] >= 10) continue;
        const auto windows = session_window_levels(session.path);
        const auto derived = transcript::energy_gate::derive_levels(windows.speech, windows.residue);
        // Both a speech level and a threshold are required; the residue level may be absent and is
        // stored that way.
        if (!derived.speech_dbfs || !derived.threshold_dbfs) continue;
        samples.push_back({device, levels_store::LevelSample{session.number, session.path.filename().string(),
                                                             levels_store::LevelSource::Meeting, *derived.speech_dbfs,
                                                             derived.residue_dbfs, *probe.mic_voice_processed}});
        ++added[device];
    }
    // Stays true when no session gave a sample: finding nothing is a finished backfill and gets
    // its marker. Only a failed store update holds the marker back.
    bool saved = true;
    if (!samples.empty()) {
        // Merged under the store's lock: a calibration or a finished meeting meanwhile is kept.
        auto r = levels_store::update(profile, [&](levels_store::SpeechLevels& levels) {
            for (auto& [device, sample] : samples) levels_store::append_sample(levels, device, sample);
        });
        if (!r) {
            saved = false;
            logging::warn(LOG_TARGET, "migration {}: failed (will retry next unlock): speech_levels save: {}", BACKFILL_ID,
                          r.error().message());
        }
    }
    if (saved) {
        logging::info(LOG_TARGET, "migration {}: applied ({} session(s) recorded)", BACKFILL_ID, samples.size());
        if (auto r = save_applied(migrations_json, BACKFILL_ID); !r)
            logging::warn(LOG_TARGET, "migration {}: marker write failed: {}", BACKFILL_ID, r.error().message());
    }
    // Comes after the marker write, so whoever waits for the backfill also finds its outcome
    // recorded, if that write succeeded.
    clear_backfill_flag();
}

fs::path migrations_path(const fs::path& profile) { return profile / "migrations.json"; }

// A missing, unreadable or malformed file reads as no steps applied, which makes every step due
// again.
std::vector<std::string> read_applied(const fs::path& path) {
    auto bytes = syncsafe::read(path);
    if (!bytes) return {};
    auto file = records::MigrationsFile::deserialize(*bytes);
    return file ? std::move(file->applied) : std::vector<std::string>{};
}

// Adding an id that is already listed leaves the list as it was. The file is read again under the
// lock rather than taken from the caller, so ids saved since the run began are kept.
Result<> save_applied(const fs::path& path, std::string_view id) {
    std::lock_guard lock(save_mutex());
    auto applied = read_applied(path);
    if (std::ranges::find(applied, id) == applied.end()) applied.emplace_back(id);
    std::string text;
    // Dumping throws on strings that are not valid UTF-8; this turns that into an ordinary error.
    try {
        text = nlohmann::ordered_json{{"applied", applied}}.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(AppError::config(e.what()));
    }
    if (auto w = syncsafe::write_atomic(path, text); !w) return std::unexpected(AppError::io(w.error().message()));
    return {};
}

// Gives each unlinked voiceprint a contact, then links speaker labels in the session manifests to
// contacts by email or name. The contact book is changed in memory throughout and saved at the
// end. Voiceprints and labels that already have a contact are left alone, so a repeat only handles
// what remains.
Result<> contacts_from_voiceprints(AppState& app, VaultState& vault) {
    namespace ct = sessions;
    auto locked = file_cache::load_contacts_locked(app.profile_dir());
    if (!locked) return std::unexpected(locked.error());
    auto* book = &locked->record;
    struct Unlinked {
        std::string id, name;
        std::optional<std::string> email;
    };
    // Copies out just the fields needed, so contacts are made outside the callback that has access
    // to the keys.
    auto unlinked = vault.with_keys([](state::DecryptedKeys& keys) {
        std::vector<Unlinked> out;
        for (const auto& vp : keys.voiceprints)
            if (!vp.contact_id) out.push_back({vp.id, vp.display_name, vp.email});
        return out;
    });
    if (!unlinked) return std::unexpected(unlinked.error());
    if (!unlinked->empty()) {
        std::map<std::string, std::string> links;
        for (const auto& u : *unlinked) links[u.id] = ct::new_contact(*book, u.name, u.email, static_cast<std::int64_t>(machine::unix_now()));
        auto linked = commands::lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> Result<> {
            // Looks at the contact again, because the keys may have changed since the copy was
            // taken. A voiceprint added in between has no entry in the map and stays unlinked.
            for (auto& vp : keys.voiceprints)
                if (!vp.contact_id)
                    if (auto it = links.find(vp.id); it != links.end()) vp.contact_id = it->second;
            return {};
        });
        if (!linked) return linked;
    }
    std::error_code ec;
    for (fs::directory_iterator it(app.profile_dir() / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
        // A linked folder is no session (it may lead out of the profile), and a linked manifest no manifest.
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        const fs::path file = records::manifest_path(it->path());
        auto manifest = records::load_manifest(it->path());
        if (!manifest) continue;
        bool changed = false;
        for (auto& label : manifest->speaker_map) {
            if (label.contact_id) continue;
            const records::Contact* found = nullptr;
            const std::string mail = label.email ? ct::normalize(*label.email) : std::string();
            // An email match beats a name match: a label with one contact's email and another's
            // name goes to the first. An empty address is skipped, so it can't match an empty one
            // in the book. Among several matches, the first in book order wins.
            if (!mail.empty())
                for (const auto& c : book->contacts)
                    if (!found && std::ranges::any_of(c.emails, [&](const std::string& e) { return ct::normalize(e) == mail; })) found = &c;
            const std::string name = ct::normalize(label.display_name);
            for (const auto& c : book->contacts)
                if (!found && ct::normalize(c.display_name) == name) found = &c;
            if (!found) continue;
            label.contact_id = found->id;
            changed = true;
        }
        // Manifests that gained no link are not rewritten.
        if (!changed) continue;
        if (auto text = manifest->to_json_pretty()) (void)syncsafe::write_atomic(file, *text);
    }
    return file_cache::save_contacts(app.profile_dir(), *book);
}

// Moves the single JSON history file into the history folder entry by entry. The old file's
// presence means the work is unfinished, so a profile without it succeeds at once.
Result<> integration_history_jsonl(const AppState& app) {
    const fs::path legacy = app.profile_dir() / "integration_history.json";
    if (!regular_file(legacy)) return {};
    const fs::path folder = app.profile_dir() / commands::integrations::HISTORY_FOLDER;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) {
        // An earlier, interrupted run may have left part of the history here; keep it aside.
        const fs::path aside = app.profile_dir() / ("integration_history.old-" + std::to_string(machine::unix_now()));
        if (auto r = syncsafe::rename(folder, aside); !r) return std::unexpected(AppError::io(r.error().message()));
    }
    auto bytes = syncsafe::read(legacy);
    // Starts as an error so that an unreadable file and an unparsable one take the same path
    // below.
    std::expected<std::vector<records::HistoryEntry>, std::string> entries = std::unexpected(std::string());
    if (bytes) entries = jsonrec::read_bytes<std::vector<records::HistoryEntry>>(*bytes);
    // The file is set aside under a new name and the step succeeds; otherwise the same bad file
    // would fail at each unlock.
    if (!entries) {
        if (auto r = syncsafe::rename(legacy, app.profile_dir() / "integration_history.json.bad"); !r)
            return std::unexpected(AppError::io(r.error().message()));
        return {};
    }
    // On failure the old file is still in place, so the next run moves the partly filled folder
    // aside and starts over, without doubling entries.
    for (const auto& entry : *entries)
        if (auto r = commands::integrations::append_history(app, entry); !r) return r;
    // Deleted only after every entry has been appended, since until then it is the source for a
    // retry.
    if (auto r = syncsafe::remove_file(legacy); !r) return std::unexpected(AppError::io(r.error().message()));
    return {};
}

// Replaces the stored microphone id with the matching source's key. It needs a working source
// list; without one it fails before touching the settings, so the id survives for a later try.
Result<> mic_id_to_key(const AppState& app, const commands::settings::SourceLister& list) {
    if (!list) return std::unexpected(AppError::config("mic-id-to-key: list sources: no sound server"));
    auto sources = list();
    if (!sources) return std::unexpected(AppError::config("mic-id-to-key: list sources: " + sources.error().display()));
    // Taken after the sources are listed, so a slow listing doesn't hold up other users of the
    // settings.
    auto lock = app.lock_settings();
    auto settings = app_core::settings::load_machine_settings(app.settings_path(), app.machine());
    // A key that is already set wins over the old id.
    if (!settings.default_mic_key && settings.default_mic_source_id) {
        for (const auto& s : *sources) {
            if (s.id != *settings.default_mic_source_id) continue;
            settings.default_mic_key = s.key.value;
            break;
        }
    }
    // The id is dropped even if no source matched. With id 7 stored and only sources 3 and 5
    // present, the result is neither an id nor a key.
    settings.default_mic_source_id.reset();
    if (auto r = app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()); !r)
        return std::unexpected(AppError::config("mic-id-to-key: " + r.error().message()));
    return {};
}

// Runs the steps that are due and returns without waiting for the backfill. Failures are logged
// rather than returned.
void run(AppState& app, VaultState& vault, const commands::settings::SourceLister& list) {
    const fs::path path = migrations_path(app.profile_dir());
    const auto applied = read_applied(path);
    // Re-sealing drops an older vault's tags, so these two wait for the import.
    const bool reseal_allowed = migrate_v3::import_done(app.profile_dir());
    if (!reseal_allowed)
        logging::info(LOG_TARGET, "migrations {} and {} wait for the older key storage's import", CONTACTS_ID, PURGE_ID);
    if (reseal_allowed) run_step(path, applied, CONTACTS_ID, [&] { return contacts_from_voiceprints(app, vault); });
    if (reseal_allowed) run_step(path, applied, PURGE_ID, [&] { return commands::lifecycle::persist_vault(app, vault); });
    run_step(path, applied, HISTORY_ID, [&] { return integration_history_jsonl(app); });
    // The machine's name is part of the id, so a profile used on two machines converts the
    // microphone setting once on each.
    run_step(path, applied, std::string(MIC_ID_PREFIX) + app.machine().name, [&] { return mic_id_to_key(app, list); });

    if (std::ranges::find(applied, BACKFILL_ID) != applied.end()) return;
    {
        std::lock_guard lock(backfill_mutex);
        // Testing and setting the flag in one operation lets only one of several runs start the
        // backfill. Its id is saved only at the end, so the applied list alone can't show that it
        // is under way.
        if (backfill_flag.exchange(true)) return;  // this process's backfill is still working
    }
    std::function<void()> start_hook = app_core::wiring::current()->backfill_start;
    // The thread can outlive this call, so it holds its own copies of the paths and the hook
    // instead of references.
    const bool started = background::start("tamsu-backfill", [profile = app.profile_dir(), path, start_hook] {
        if (start_hook) start_hook();
        speech_levels_backfill(profile, profile / "sessions", path);
    });
    if (!started) {
        logging::warn(LOG_TARGET, "migration {}: failed (will retry next unlock): no thread to run it on", BACKFILL_ID);
        // No thread exists to clear the flag, and leaving it set would block later attempts in
        // this process.
        clear_backfill_flag();
    }
}

}  // namespace app_core::migrations

namespace app_core::migrate_v3 {

using error::AppError;

// A link at the marker's path doesn't count as the marker.
bool import_done(const std::filesystem::path& profile) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(profile / MARKER, ec));
}

// Rescues the tags from the vault's old contents, raises the schema number, writes tags.json,
// re-seals the vault and sets the marker, in that order. The tags must be on disk before the
// re-seal drops them, and the marker comes last so that a failure before it repeats the import.
std::expected<void, AppError> run(state::AppState& app, state::VaultState& vault) {
    if (import_done(app.profile_dir())) return {};
    std::vector<records::Tag> tags;
    auto bytes = syncsafe::read(state::vault_path(app.profile_dir()));
    // A missing, unreadable or empty vault file means there are no tags to rescue; the remaining
    // steps still run.
    if (bytes && !bytes->empty()) {
        auto envelope = state::deserialize_envelope(*bytes);
        if (!envelope) return {};  // not an envelope: leave everything for a later try
        // Held while the passphrase is in use and released at the end of this block, before the
        // keys are locked, so the two locks are not held together.
        auto lock = vault.lock_passphrase();
        auto& pass = vault.passphrase_locked();
        if (!pass) return std::unexpected(AppError::config("vault passphrase missing during v3 migration"));
        auto plain = ::vault::open(*envelope, pass->view());
        if (!plain) return std::unexpected(AppError::config("v3 migration decrypt: " + plain.error().message()));
        auto value = nlohmann::json::parse(plain->view(), nullptr, false);
        if (value.is_discarded()) return std::unexpected(AppError::config("v3 migration parse: invalid JSON"));
        // Tags that are absent or not a valid list leave the rescue list empty, and the import
        // goes on without them.
        if (value.is_object() && value.contains("tags")) {
            if (auto list = records::Tag::deserialize_list(value["tags"])) tags = std::move(*list);
        }
    }
    {
        auto lock = vault.lock_keys();
        auto& keys = vault.keys_locked();
        if (!keys) return std::unexpected(AppError::config("vault locked during v3 migration"));
        // A vault written by a newer build keeps its number.
        if (keys->schema_version < 3) keys->schema_version = 3;
    }
    if (!tags.empty()) {
        const auto tags_path = app.profile_dir() / "tags.json";
        // Under the store's lock, so a tag created meanwhile by another process is not written over.
        auto tags_lock = file_cache::lock_store(tags_path);
        if (!tags_lock) return std::unexpected(tags_lock.error());
        std::error_code ec;
        // An existing tags.json wins and the rescued tags are not merged into it, which also makes
        // a repeated import harmless to tags edited since.
        if (!std::filesystem::is_regular_file(tags_path, ec)) {
            auto text = records::TagsFile{1, std::move(tags)}.to_json_pretty();
            if (!text) return std::unexpected(AppError::config(text.error()));
            if (auto w = syncsafe::write_atomic(tags_path, *text); !w) return std::unexpected(AppError::io(w.error().message()));
        }
    }
    if (auto r = commands::lifecycle::persist_vault(app, vault); !r) return r;
    if (auto w = syncsafe::retry([&] { return syncsafe::write(app.profile_dir() / MARKER, "1"); }); !w)
        return std::unexpected(AppError::config("write v3 marker: " + w.error().message()));
    return {};
}

}  // namespace app_core::migrate_v3

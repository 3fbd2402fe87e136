// The meeting library: the listing with its cache, the strict manifest readers and a session's text,
// the tags, vocabulary texts and contacts of a profile.
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>

#include "app_core/commands/library/tags.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/file_cache.hpp"
#include "app_core/library_events.hpp"
#include "app_core/paths.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core/sessions/participants.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/session_texts.hpp"
#include "app_core/sessions/upsert_from_attendees.hpp"
#include "jsonrec/jsonrec.hpp"
#include "library/library_changes.hpp"
#include "library/library_session.hpp"
#include "records/manifest_store.hpp"
#include "records/term_list.hpp"
#include "shared/areas.hpp"
#include "shared/record_output.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/seam.hpp"

namespace tamsu_dev {
namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
namespace tags = app_core::commands::library;
using json = nlohmann::ordered_json;

// Gives command-line access to a profile's meeting library, tags, vocabulary and contacts. Each of
// the four handlers splits off its verb, resolves the profile where one is needed, calls the
// matching library function and prints the answer as JSON. The listing also reports how many
// manifests were read from disk, counted by a hook in the file store, which makes the effect of
// caching visible. Library verbs that are not handled here are offered in turn to helpers from the
// neighbouring library sources.
constexpr const char* LIBRARY_USAGE =
    "library list [--times N] [--emit-between] | manifest ID [--value] --profile DIR"
    " | texts SESSION_DIR transcript-only|transcript-or-notes";
constexpr const char* TAGS_USAGE =
    "tags list | search QUERY | create JSON | update JSON | delete ID [--force]"
    " | sessions-using ID --profile DIR";
constexpr const char* VOCAB_USAGE =
    "vocab terms | normalize  (text on standard input) | collect --profile DIR [--tag ID]... [--attendee NAME]...";
constexpr const char* CONTACTS_USAGE =
    "contacts list | upsert NAME [--email E] | participants SESSION_ID --profile DIR";

// The usage texts are stored without this prefix because the registrations at the end reuse them
// as help.
int usage(const char* text) { return fail(std::string("usage: tamsu-dev ") + text); }

// Every value of an option that may be given more than once, in order.
std::vector<std::string> all_options(const Args& args, std::string_view key) {
    std::vector<std::string> out;
    // A key in last place has no value and is ignored. The inner increment steps over the value
    // taken, so a value that looks like the key is not read as another option: "--tag a --tag b"
    // gives a, b.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == key) out.push_back(args[++i]);
    return out;
}

// Counts the reads of manifest.json files that pass through the file store.
class ManifestReads {
public:
    // The hook captures this, so the object must stay where it was built; its atomic member
    // already rules out copying and moving.
    ManifestReads()
        : seam_([this](syncsafe::seam::Step step, const fs::path& path) {
              // Matches on the file name alone, so manifests from different session folders add to
              // the same count.
              if (step == syncsafe::seam::Step::Read && path.filename() == "manifest.json") ++count;
              return 0;
          }) {}
    // Atomic, so reads reported from more than one thread are still counted correctly.
    std::atomic<std::uint64_t> count{0};

private:
    // Declared after count on purpose: members are destroyed in reverse order, so the hook is gone
    // before the counter it writes to.
    syncsafe::seam::Scoped seam_;
};

// Lists the sessions several times within one process, one output line per pass. With --times 3
// there are three lines, and a lower manifests_read on the later ones shows what the cache saved;
// --times 0 prints nothing and succeeds.
int library_list(const fs::path& profile, const Args& args) {
    std::uint64_t times = 1;
    if (const auto* t = option(args, "--times")) {
        if (!parse_number(*t, times)) return fail("--times is not a count");
    }
    app_core::events::EventBus bus;
    ManifestReads reads;
    for (std::uint64_t i = 0; i < times; ++i) {
        // The event falls between passes, never before the first, so the first pass serves as the
        // baseline for the reads after a change.
        if (i > 0 && has_flag(args, "--emit-between"))
            app_core::library_events::emit_library_changed(bus, app_core::library_events::LibraryChangeKind::Updated, "");
        // Reset for each pass, so the figure covers that listing alone and not the sum so far.
        reads.count = 0;
        auto rows = app_core::sessions::list_sessions(profile);
        if (!rows) return fail(rows.error().message());
        auto text = jsonrec::write_compact(*rows);
        if (!text) return fail(text.error());
        // The rows are already JSON text and are joined in as they are, without being parsed
        // again.
        print("{\"rows\":" + *text + ",\"manifests_read\":" + std::to_string(reads.count.load()) + "}");
    }
    return 0;
}

int library_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--times", "--machine-id-file", "--server", "--digests"});
    const std::string verb = pos.empty() ? "" : pos[0];
    // Handled ahead of the profile lookup because it takes a session folder directly and works
    // without --profile.
    if (verb == "texts" && pos.size() == 3) {
        sessions::SessionTextMode mode;
        if (pos[2] == "transcript-only")
            mode = sessions::SessionTextMode::TranscriptOnly;
        else if (pos[2] == "transcript-or-notes")
            mode = sessions::SessionTextMode::TranscriptOrNotes;
        else
            return usage(LIBRARY_USAGE);
        auto text = sessions::read_session_texts(pos[1], mode);
        // Found text is printed as a quoted JSON string, which keeps it apart from the bare null
        // for no text.
        return print(text ? json(*text).dump() : "null");
    }
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    if (verb == "list" && pos.size() == 1) return library_list(*profile, args);
    // Each helper returns an exit status if the verb was its own and nothing otherwise, so an
    // empty result means try the next one. The usage error is reached after they have all
    // declined.
    if (auto changed = library_change_cmd(pos, args, *profile)) return *changed;
    if (auto cut = library_cut_cmd(pos, args, *profile)) return *cut;
    if (auto one = library_session_cmd(pos, *profile)) return *one;
    if (verb == "manifest" && pos.size() == 2) {
        // The flag changes only which wording checked_manifest is given; the manifest is loaded
        // and printed the same way in both cases.
        const auto wording = has_flag(args, "--value") ? sessions::ManifestWording::edit : sessions::ManifestWording::load;
        auto manifest = sessions::checked_manifest(records::load_manifest(app_core::paths::session_dir(*profile, pos[1])), pos[1], wording);
        if (!manifest) return fail(manifest.error().message());
        auto text = manifest->to_json_pretty();
        return text ? print(*text) : fail(text.error());
    }
    return fail(std::string("usage: tamsu-dev ") + LIBRARY_USAGE + " | " + LIBRARY_CHANGE_USAGE + " | " + LIBRARY_CUT_USAGE + " | " +
                LIBRARY_SESSION_USAGE);
}

// The profile is resolved before the verb is looked at, so a missing profile is reported ahead of
// a wrong verb.
int tags_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile"});
    const std::string verb = pos.empty() ? "" : pos[0];
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    if (verb == "list" && pos.size() == 1) return print_result(tags::list_tags(*profile));
    if (verb == "search" && pos.size() == 2) return print_result(tags::search_tags(*profile, pos[1]));
    if (verb == "create" && pos.size() == 2) {
        // The request is the JSON text given as an argument; if it does not parse, the tag store
        // is not called.
        auto req = jsonrec::read_bytes<records::CreateTagRequest>(pos[1]);
        return req ? print_result(tags::create_tag(*profile, *req)) : fail(req.error());
    }
    if (verb == "update" && pos.size() == 2) {
        auto req = jsonrec::read_bytes<records::UpdateTagRequest>(pos[1]);
        return req ? print_result(tags::update_tag(*profile, *req)) : fail(req.error());
    }
    if (verb == "delete" && pos.size() == 2) return print_result(tags::delete_tag(*profile, pos[1], has_flag(args, "--force")));
    if (verb == "sessions-using" && pos.size() == 2) return print(json(sessions::sessions_using_tag(*profile, pos[1])).dump());
    return usage(TAGS_USAGE);
}

int vocab_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--tag", "--attendee"});
    const std::string verb = pos.empty() ? "" : pos[0];
    // The first two verbs work purely on standard input, so neither asks for a profile.
    if (verb == "terms" && pos.size() == 1) return print(json(records::parse_term_list(read_stdin())).dump());
    if (verb == "normalize" && pos.size() == 1) {
        auto text = records::normalize_tag_text(read_stdin());
        return print(text ? json(*text).dump() : "null");
    }
    if (verb == "collect" && pos.size() == 1) {
        std::string error;
        const auto profile = profile_dir(args, error);
        if (!profile) return fail(error);
        // A manifest built only in memory, holding just the tags and attendees from the command
        // line, so vocabulary can be collected without a real session. Repeated options keep their
        // order.
        records::SessionManifest manifest;
        manifest.tag_ids = all_options(args, "--tag");
        // The names come from a temporary list that lives until the loop ends, so they can be
        // moved out of it.
        for (auto& name : all_options(args, "--attendee")) manifest.attendees.push_back({std::move(name), records::AttendeeRole::other});
        return print(json(app_core::commands::pipeline::session_vocabulary(*profile, manifest)).dump());
    }
    return usage(VOCAB_USAGE);
}

int contacts_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--email"});
    const std::string verb = pos.empty() ? "" : pos[0];
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    if (verb == "list" && pos.size() == 1) return print_result(sessions::list_contacts(*profile));
    if (verb == "upsert" && pos.size() == 2) {
        // Left empty without --email, so the store can tell no address given from an empty one.
        std::optional<std::string> email;
        if (const auto* e = option(args, "--email")) email = *e;
        auto id = sessions::upsert_from_attendees(*profile, pos[1], email);
        return id ? print(json(*id).dump()) : fail(id.error().message());
    }
    if (verb == "participants" && pos.size() == 2) {
        const fs::path folder = app_core::paths::session_dir(*profile, pos[1]);
        // The session supplies the attendees and the profile the contact book; both must load
        // before participants are worked out.
        auto manifest = records::load_manifest(folder);
        if (!manifest) return fail("no readable manifest in " + folder.string());
        auto book = app_core::file_cache::load_contacts(*profile);
        if (!book) return fail(book.error().message());
        return print(json(sessions::session_participants(*manifest, book->contacts)).dump());
    }
    return usage(CONTACTS_USAGE);
}

}  // namespace
}  // namespace tamsu_dev

// The library help is assembled from this file's text and those of the helper commands, in the
// same order as the usage error, so a new group of verbs has to be added in both places.
void tamsu_dev::register_library(Registry& r) {
    r.add("library",
        std::string(LIBRARY_USAGE) + " | " + LIBRARY_CHANGE_USAGE + " | " + LIBRARY_CUT_USAGE + " | " + LIBRARY_SESSION_USAGE +
        "  (the library listing, session files, metadata and notes, deletes, imports, splits and truncations)",
        library_cmd);
    r.add("tags", std::string(TAGS_USAGE) + "  (the profile's tags)", tags_cmd);
    r.add("vocab", std::string(VOCAB_USAGE) + "  (vocabulary term lists)", vocab_cmd);
    r.add("contacts", std::string(CONTACTS_USAGE) + "  (the profile's contacts)", contacts_cmd);
}

/*
 * Connects sessions with contacts and orders the contact list by how many sessions each one took
 * part in. Attendees are matched by normalized name or e-mail through an index, while speaker
 * labels name their contact by id. The contact list walks the session folders, collects the
 * participants of each, and then ranks the contacts by those counts.
 */
#include "app_core/sessions/participants.hpp"

#include <algorithm>
#include <unordered_map>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/contacts.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "records/manifest_store.hpp"
#include "records/unicode_text.hpp"
#include "text/unicode.hpp"

namespace app_core::sessions {
namespace {

// Every name and e-mail key of a contact list, each pointing at the first contact (stored order) that
// has it, so matching an attendee is one lookup however many contacts there are.
class KeyIndex {
public:
    explicit KeyIndex(const std::vector<records::Contact>& contacts) : contacts_(contacts) {
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            // try_emplace keeps an existing key, so the first contact wins: if contacts 0 and 2
            // share a name, the key stays at 0.
            first_.try_emplace(normalize(contacts[i].display_name), i);
            for (const auto& e : contacts[i].emails) first_.try_emplace(normalize(e), i);
        }
    }
    // Adds the id of the contact that the name matches, if any.
    void match(std::string_view name, ParticipantSet& out) const {
        if (auto it = first_.find(normalize(name)); it != first_.end()) out.insert(contacts_[it->second].id);
    }

private:
    // Held by reference, so the list must outlive the index and keep its elements in place while
    // matching goes on.
    const std::vector<records::Contact>& contacts_;
    std::unordered_map<std::string, std::size_t> first_;
};

void add_participants(const records::SessionManifest& manifest, const KeyIndex& index, ParticipantSet& out) {
    for (const auto& a : manifest.attendees) index.match(a.display_name, out);
    // The id is taken as the label has it, without a look in the contact list, so the set may hold
    // ids that no listed contact has.
    for (const auto& label : manifest.speaker_map)
        if (label.contact_id) out.insert(*label.contact_id);
}

}  // namespace

ParticipantSet match_attendees(const std::vector<std::string>& names, const std::vector<records::Contact>& contacts) {
    const KeyIndex index(contacts);
    ParticipantSet out;
    for (const auto& n : names) index.match(n, out);
    return out;
}

ParticipantSet session_participants(const records::SessionManifest& manifest, const std::vector<records::Contact>& contacts) {
    ParticipantSet out;
    add_participants(manifest, KeyIndex(contacts), out);
    return out;
}

std::expected<std::vector<records::Contact>, error::AppError> list_contacts(const std::filesystem::path& profile) {
    auto file = file_cache::load_contacts(profile);
    if (!file) return std::unexpected(file.error());
    auto& contacts = file->contacts;

    std::unordered_map<std::string, std::uint64_t> meetings;
    // If the folders cannot be listed, the counts stay empty and the contacts still come back,
    // ordered by name alone.
    if (auto folders = sessions::list_session_dirs(profile / "sessions")) {
        const KeyIndex index(contacts);
        for (const auto& folder : *folders) {
            auto manifest = records::load_manifest(folder);
            if (!manifest) continue;
            // A new set for each session makes a contact count once there, even as both attendee
            // and labelled speaker.
            ParticipantSet participants;
            add_participants(*manifest, index, participants);
            for (const auto& id : participants) ++meetings[id];
        }
    }

    struct Ranked {
        std::uint64_t count;
        std::string key;
        records::Contact contact;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(contacts.size());
    for (auto& c : contacts) {
        const auto it = meetings.find(c.id);
        std::string key = text::to_lower(c.display_name);
        // The contact is moved last, after its id and name were used. The index over these
        // contacts has already gone out of scope.
        ranked.push_back({it == meetings.end() ? 0 : it->second, std::move(key), std::move(c)});
    }
    // Higher counts come first, then lower-cased names; full ties keep the stored order. Bea with
    // 3, Al with 0 and Ann with 3 come out as Ann, Bea, Al.
    std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.key < b.key;
    });
    std::vector<records::Contact> out;
    out.reserve(ranked.size());
    for (auto& r : ranked) out.push_back(std::move(r.contact));
    return out;
}

}  // namespace app_core::sessions

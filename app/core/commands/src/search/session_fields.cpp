/*
 * Gathers a session's searchable text from its manifest and files into one string per field. Files
 * that are missing or malformed, and JSON values of the wrong type, count as empty text, so a
 * damaged session can still be found by its other fields. Tag names are read separately, once per
 * profile, and passed in, which lets the index leave them out and the search put them in.
 */
#include "session_fields.hpp"

#include <nlohmann/json.hpp>

#include "app_core/commands/search/library_search.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::search {

// Elements that are not strings are skipped. The flag, not an empty `out`, decides on the
// separator, so ["", "a"] gives a line break followed by a.
std::string json_string_list(const nlohmann::json* value) {
    std::string out;
    if (!value || !value->is_array()) return out;
    bool first = true;
    for (const auto& e : *value) {
        if (!e.is_string()) continue;
        if (!first) out += '\n';
        out += e.get_ref<const std::string&>();
        first = false;
    }
    return out;
}

namespace detail {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The values index FieldTexts and must keep the order of FIELD_NAMES. The order also ranks the
// matches: the first matching field supplies the hit's snippet and source.
enum Field { Title, Transcript, Summary, Notes, Action, Attendee, Tag, Chapter };

std::string read_text(const fs::path& path) {
    auto text = syncsafe::read_own_text(path);
    return text ? std::move(*text) : std::string();
}

// None when the file cannot be read or is not valid JSON (invalid UTF-8 included).
std::optional<Json> read_json(const fs::path& path) {
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) return std::nullopt;
    // The last argument turns exceptions off, so bad input comes back as a discarded value.
    auto value = Json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The result points into `object`, which must outlive it. Null stands for both a missing key and a
// value that is no object, so lookups can follow one another without type checks.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The summary and action texts from summary.json's `structured` object, else from summary.md.
void read_summary(const fs::path& folder, FieldTexts& out) {
    const auto summary = read_json(folder / "summary.json");
    // Only an unreadable or invalid summary.json leads to summary.md; valid JSON without
    // structured parts does not.
    if (!summary) {
        out[Summary] = read_text(folder / "summary.md");
        return;
    }
    const Json* structured = member(*summary, "structured");
    const Json none;
    // The null value stands in for a missing object, so each lookup below simply finds nothing.
    if (!structured || !structured->is_object()) structured = &none;
    const Json* tldr = member(*structured, "tldr");
    out[Summary] = (tldr && tldr->is_string() ? tldr->get<std::string>() : std::string()) + '\n' +
                   json_string_list(member(*structured, "decisions")) + '\n' +
                   json_string_list(member(*structured, "open_questions")) + '\n' +
                   json_string_list(member(*structured, "key_topics"));
    // The Markdown is what the session view shows: an imported or hand-written summary has nothing
    // structured, and a hand edit leaves the structured parts behind.
    const Json* markdown = member(*summary, "markdown");
    if (markdown && markdown->is_string() && !markdown->get_ref<const std::string&>().empty()) {
        const Json* edited = member(*summary, "user_edited");
        // With no structured text the joined parts are just their three line breaks, hence the
        // test for anything else. The Markdown then replaces them; after a hand edit it is added
        // to the structured text instead.
        if (out[Summary].find_first_not_of('\n') == std::string::npos)
            out[Summary] = markdown->get<std::string>();
        else if (edited && edited->is_boolean() && edited->get<bool>())
            out[Summary] += '\n' + markdown->get<std::string>();
    }
    const Json* items = member(*structured, "action_items");
    if (!items || !items->is_array()) return;
    bool first = true;
    for (const auto& item : *items) {
        const Json* text = member(item, "text");
        if (!text || !text->is_string()) continue;
        if (!first) out[Action] += '\n';
        out[Action] += text->get_ref<const std::string&>();
        first = false;
    }
}

// The chapters' titles and summaries from chapters.json, as the transcript tab lists them.
std::string read_chapters(const fs::path& folder) {
    const auto file = read_json(folder / "chapters.json");
    const Json* chapters = file ? member(*file, "chapters") : nullptr;
    std::string out;
    if (!chapters || !chapters->is_array()) return out;
    for (const auto& chapter : *chapters)
        for (const char* key : {"title", "summary"}) {
            const Json* text = member(chapter, key);
            // Empty texts are skipped, which lets a non-empty `out` decide on the separator below.
            if (!text || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
            if (!out.empty()) out += '\n';
            out += text->get_ref<const std::string&>();
        }
    return out;
}

}  // namespace

TagNames read_tag_names(const fs::path& profile) {
    TagNames names;
    const auto file = read_json(profile / "tags.json");
    const Json* tags = file ? member(*file, "tags") : nullptr;
    if (!tags || !tags->is_array()) return names;
    for (const auto& tag : *tags) {
        const Json* id = member(tag, "id");
        const Json* name = member(tag, "name");
        // Tags without a string id and name are skipped, and the last of several entries with one
        // id wins.
        if (id && id->is_string() && name && name->is_string()) names.insert_or_assign(id->get<std::string>(), name->get<std::string>());
    }
    return names;
}

std::string tag_text(const std::vector<std::string>& tag_ids, const TagNames& tags) {
    std::string out;
    bool first = true;
    for (const auto& id : tag_ids) {
        auto it = tags.find(id);
        // An unknown id leaves no stray separator: with only b and c known as Work and Home, the
        // ids a, b, c give "Work, Home".
        if (it == tags.end()) continue;
        out += (first ? "" : ", ") + it->second;
        first = false;
    }
    return out;
}

// The index builds its entries with an empty `tags`, which leaves the tag field empty. Any further
// file read here must also join TEXT_FILES in search_index.cpp, or a change to it would not renew
// the kept entry and the session could be wrongly ruled out.
FieldTexts read_fields(const fs::path& folder, const records::SessionManifest& manifest, const TagNames& tags) {
    FieldTexts out;
    out[Title] = manifest.title.value_or("");
    out[Transcript] = read_text(folder / "transcript.md");
    read_summary(folder, out);
    out[Notes] = read_text(folder / "notes.md");
    for (std::size_t i = 0; i < manifest.attendees.size(); ++i)
        out[Attendee] += (i ? ", " : "") + manifest.attendees[i].display_name;
    out[Tag] = tag_text(manifest.tag_ids, tags);
    out[Chapter] = read_chapters(folder);
    return out;
}

}  // namespace detail
}  // namespace app_core::commands::search

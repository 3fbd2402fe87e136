/*
 * Turns a meeting folder into the JSON body that a webhook receives, together with the list of
 * text parts that went into it. The manifest is read and parsed first, and failure there ends the
 * build with an error. The three text files are optional: one that is unselected, unreadable or
 * blank becomes a JSON null, so the body has the same keys for every meeting.
 */
#include "app_core/commands/integrations/delivery.hpp"
#include "records/manifest_store.hpp"
#include "records/manifest_views.hpp"
#include "records/unicode_text.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::integrations {

using nlohmann::json;

// Appends the part's name to `sent` only when it returns text, so the list matches what the body
// holds. With summary and notes selected but a blank notes.md, `sent` ends up as just "summary".
std::optional<std::string> read_payload_part(const std::filesystem::path& folder, std::vector<std::string>& sent, bool selected,
                                             std::string_view part, std::string_view file) {
    // Tested before the read, so the file of an unselected part is never opened.
    if (!selected) return std::nullopt;
    auto text = syncsafe::read_own_text(folder / file);
    if (!text || records::unicode::is_blank(*text)) return std::nullopt;
    sent.emplace_back(part);
    return std::move(*text);
}

std::expected<std::pair<json, std::vector<std::string>>, error::AppError> build_webhook_payload(
    const std::filesystem::path& folder, const records::PayloadSelection& selection) {
    auto bytes = records::load_manifest_text(folder);
    if (!bytes) return std::unexpected(error::AppError::io(bytes.error().cause));
    auto m = records::webhook::M::from_json(*bytes);
    if (!m) return std::unexpected(error::AppError::config(m.error()));

    // Filled in the order of the three calls below, which is therefore the order of the names in
    // the returned list.
    std::vector<std::string> sent;
    auto text_or_null = [](std::optional<std::string> text) { return text ? json(std::move(*text)) : json(nullptr); };
    json summary = text_or_null(read_payload_part(folder, sent, selection.summary, "summary", "summary.md"));
    json notes = text_or_null(read_payload_part(folder, sent, selection.notes, "notes", "notes.md"));
    json transcript = text_or_null(read_payload_part(folder, sent, selection.transcript, "transcript", "transcript.md"));

    // nlohmann::json keeps object keys sorted by their bytes, at every level.
    json attendees = json::array();
    // The outer braces hold two pairs that each start with a string, which nlohmann::json reads as
    // an object with two keys, not as an array of arrays.
    for (const auto& a : m->attendees) attendees.push_back({{"display_name", a.display_name}, {"role", json(a.role)}});
    const auto duration = records::total_duration(m->chunks);
    json meeting = {
        {"attendees", std::move(attendees)},
        {"duration_seconds", duration ? json(*duration) : json(nullptr)},
        {"id", m->meeting_id},
        {"session_id", m->session_id},
        {"started_at_unix_seconds", m->created_at_unix_seconds},
        {"tag_ids", m->tag_ids},
        {"title", m->title ? json(*m->title) : json(nullptr)},
    };
    // The texts are moved in, so `summary`, `notes` and `transcript` must not be read after this.
    json body = {
        {"meeting", std::move(meeting)}, {"notes", std::move(notes)},           {"source", "tamsu"},
        {"summary", std::move(summary)}, {"transcript", std::move(transcript)},
    };
    return std::pair{std::move(body), std::move(sent)};
}

}  // namespace app_core::commands::integrations

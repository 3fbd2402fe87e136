// The tool catalogue: what the assistants are told about each tool. The texts and schemas are part
// of the interface they see and stay exactly as written here.
#include "app_core/mcp/tools.hpp"

#include "catalogue_texts.hpp"

namespace app_core::mcp::tools {

using nlohmann::json;

namespace {

// Each inner pair starts with a string, so the library builds an object from the list and not an
// array.
json property(std::string_view type, std::string_view description) {
    return json{{"description", description}, {"type", type}};
}

// PROPERTIES must be a JSON object. With no required names the "required" key is left out
// altogether, so list_tags gets only "properties" and "type", while search_meetings also gets
// "required": ["query"].
json schema(json properties, std::initializer_list<std::string_view> required = {}) {
    json out{{"properties", std::move(properties)}, {"type", "object"}};
    if (required.size() > 0) {
        json names = json::array();
        for (auto r : required) names.push_back(r);
        out["required"] = std::move(names);
    }
    return out;
}

// One schema for get_transcript and get_summary, which both read their argument through
// session_id_arg.
json session_id_schema() {
    return schema(json{{"session_id", property("string", texts::SESSION_ID_PROPERTY)}}, {"session_id"});
}

ToolDef entry(std::string_view name, std::string_view description, json input_schema) {
    return ToolDef{std::string(name), std::string(description), std::move(input_schema)};
}

}  // namespace

// Built anew on each call, so a change of the write setting shows in the next listing.
std::vector<ToolDef> tool_catalogue(const state::AppState& app) {
    std::vector<ToolDef> out;
    // Five tools that read and the one that writes.
    out.reserve(6);
    out.push_back(entry(texts::LIST_SESSIONS, texts::LIST_SESSIONS_DESCRIPTION,
                        schema(json{{"limit", property("integer", "Max sessions to return (default 25).")}})));
    // An explicit empty object: a default-made json value would be null, and "properties" has to
    // be an object.
    out.push_back(entry(texts::LIST_TAGS, texts::LIST_TAGS_DESCRIPTION, schema(json::object())));
    out.push_back(entry(texts::GET_TRANSCRIPT, texts::GET_TRANSCRIPT_DESCRIPTION, session_id_schema()));
    out.push_back(entry(texts::GET_SUMMARY, texts::GET_SUMMARY_DESCRIPTION, session_id_schema()));
    // The default of 8 and the maximum of 25 repeat DEFAULT_TOP_K and MAX_TOP_K, which
    // search_meetings applies.
    out.push_back(entry(texts::SEARCH_MEETINGS, texts::SEARCH_MEETINGS_DESCRIPTION,
                        schema(json{{"query", property("string", "Natural-language search query.")},
                                    {"top_k", property("integer", "Excerpts to return (default 8, max 25).")}},
                               {"query"})));
    // Leaving early hides import_session while writes are off; call_tool checks the setting again
    // for a client that calls it anyway.
    if (!app.load_machine_settings().mcp_allow_write) return out;
    json tag_ids = property("array", "Existing tag ids to attach (optional).");
    tag_ids["items"] = json{{"type", "string"}};
    // Nothing is marked as required, because the rule that one of the three texts must be filled
    // is told in the description. In the raw strings \n stays a backslash and an n, so the
    // assistant sees it spelled out.
    out.push_back(entry(
        texts::IMPORT_SESSION, texts::IMPORT_SESSION_DESCRIPTION,
        schema(json{{"title", property("string", "Meeting title shown in the library.")},
                    {"occurred_at", property("integer", "Unix seconds the meeting happened (sets its library sort position). Default: now.")},
                    {"transcript_md", property("string", R"(Transcript markdown, e.g. '**Alice:** Let's ship Friday.\n\n**Bob:** Agreed.')")},
                    {"summary_md", property("string", R"(Summary markdown, e.g. '## TL;DR\nShipping Friday.\n\n## Action items\n- Bob: cut release')")},
                    {"notes_md", property("string", "Freeform notes markdown.")},
                    {"tag_ids", std::move(tag_ids)}})));
    return out;
}

}  // namespace app_core::mcp::tools

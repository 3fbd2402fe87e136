// The tool calls: the vault check, the reading of arguments, the session-id rule, and the read tools.
// An id is checked before any file is opened, so no id can name a path outside sessions/.
#include <algorithm>
#include <optional>
#include <string>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core/sessions/session_id.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/session_texts.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "app_core/mcp/tools.hpp"
#include "app_core/paths.hpp"
#include "catalogue_texts.hpp"
#include "jsonrec/jsonrec.hpp"
#include "search_tool.hpp"
#include "text/unicode.hpp"
#include "tool_args.hpp"

namespace app_core::mcp::tools {

using nlohmann::json;

namespace {

constexpr std::string_view VAULT_LOCKED = "Tamsu's vault is locked \u2014 unlock the app first.";
constexpr std::string_view WRITES_DISABLED = "writes are disabled \u2014 enable them in Settings \u2192 MCP first.";
// The figure the catalogue gives the assistants for list_sessions; the two change together.
constexpr std::uint64_t DEFAULT_LIST_LIMIT = 25;

// One row of list_tags: its keys in ascending byte order.
struct TagRow {
    std::string color_hex;
    std::string id;
    std::string name;
    std::uint32_t use_count = 0;
};

}  // namespace
}  // namespace app_core::mcp::tools

// Stands between two openings of the namespace because a specialization of jsonrec::Record cannot
// be declared inside app_core, and before pretty() is used on rows of this type.
template <>
struct jsonrec::Record<app_core::mcp::tools::TagRow> {
    using T = app_core::mcp::tools::TagRow;
    static constexpr std::string_view name = "struct TagRow";
    static constexpr auto fields = std::make_tuple(field("color_hex", &T::color_hex), field("id", &T::id), field("name", &T::name),
                                                   field("use_count", &T::use_count));
};

namespace app_core::mcp::tools {

namespace {

ToolOutcome missing(std::string_view key) { return ToolOutcome::failure("missing required argument: " + std::string(key)); }

// A value that cannot be written becomes a failed outcome carrying the writer's message.
template <class T>
ToolOutcome pretty(const T& value) {
    auto text = jsonrec::write_pretty(value);
    return text ? ToolOutcome::success(std::move(*text)) : ToolOutcome::failure(std::move(text.error()));
}

// The checked session id, or the failure to answer.
std::expected<std::string_view, ToolOutcome> session_id_arg(const json& args) {
    // The view returned points into the string held by ARGS, so it is valid only as long as ARGS
    // is.
    auto id = args::text(args, "session_id");
    if (!id) return std::unexpected(missing("session_id"));
    if (!sessions::is_valid_session_id(*id)) return std::unexpected(ToolOutcome::failure("invalid session_id"));
    return *id;
}

ToolOutcome list_sessions(const state::AppState& app, const json& args) {
    // A limit that is missing, negative, fractional or a string such as "10" gives 25; a limit of
    // 0 is taken as it stands and gives an empty array.
    const std::uint64_t limit = args::count(args, "limit").value_or(DEFAULT_LIST_LIMIT);
    auto rows = sessions::list_sessions(app.profile_dir());
    if (!rows) return ToolOutcome::failure(rows.error().message());
    // All rows are loaded first, so the limit shortens the answer and not the reading. The cast
    // loses nothing, since the limit is below rows->size() here.
    if (rows->size() > limit) rows->resize(static_cast<std::size_t>(limit));
    return pretty(*rows);
}

ToolOutcome list_tags(const state::AppState& app) {
    auto tags = sessions::load_counted_tags(app.profile_dir());
    if (!tags) return ToolOutcome::failure(tags.error().message());
    // The lower-case name is worked out once for each tag instead of in every comparison.
    struct Keyed {
        std::uint32_t use_count;
        std::string lower;
        TagRow row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(tags->tags.size());
    for (const auto& t : tags->tags) keyed.push_back({t.use_count, text::to_lower(t.name), {t.color_hex, t.id, t.name, t.use_count}});
    // Most used first, then by lower-case name: zeta with 5 uses, beta with 3 and Alpha with 3
    // come out as zeta, Alpha, beta. Tags equal in both keep the order they were loaded in.
    std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
        if (a.use_count != b.use_count) return a.use_count > b.use_count;
        return a.lower < b.lower;  // std::string compares bytes as unsigned
    });
    std::vector<TagRow> rows;
    rows.reserve(keyed.size());
    for (auto& k : keyed) rows.push_back(std::move(k.row));
    return pretty(rows);
}

ToolOutcome get_transcript(const state::AppState& app, const json& args) {
    auto id = session_id_arg(args);
    if (!id) return id.error();
    auto text = sessions::read_session_texts(paths::session_dir(app.profile_dir(), *id),
                                                      sessions::SessionTextMode::TranscriptOnly);
    // Whatever the cause, the answer is this one text, which names the likely reasons and points
    // to the tool that lists usable ids.
    if (!text)
        return ToolOutcome::failure("no transcript for session " + std::string(*id) + " (not finalized, or wrong id \u2014 use list_sessions)");
    return ToolOutcome::success(std::move(*text));
}

ToolOutcome get_summary(const state::AppState& app, const json& args) {
    auto id = session_id_arg(args);
    if (!id) return id.error();
    auto summary = commands::summary::load_summary(app, *id);
    // Two separate cases: the load itself failed and its message is passed on, or it went well and
    // there is no summary for this session.
    if (!summary) return ToolOutcome::failure(summary.error().message());
    if (!*summary) return ToolOutcome::failure("no summary generated for session " + std::string(*id));
    return ToolOutcome::success(std::move((*summary)->markdown));
}

}  // namespace

// The vault check comes before the name is looked at, so with a locked vault even an unknown tool
// name gets the locked message. Failures come back as outcomes with a text for the assistant. A
// tool added here also needs its entry in tool_catalogue, which uses the same name constants.
ToolOutcome call_tool(const ToolContext& context, std::string_view name, const json& args) {
    if (!context.vault->is_unlocked()) return ToolOutcome::failure(std::string(VAULT_LOCKED));
    const state::AppState& app = *context.app;
    if (name == texts::LIST_SESSIONS) return list_sessions(app, args);
    if (name == texts::LIST_TAGS) return list_tags(app);
    if (name == texts::GET_TRANSCRIPT) return get_transcript(app, args);
    if (name == texts::GET_SUMMARY) return get_summary(app, args);
    if (name == texts::SEARCH_MEETINGS) return search_meetings(context, args);
    if (name == texts::IMPORT_SESSION) {
        // Read again here: the setting may have changed since the catalogue let the call through.
        if (!app.load_machine_settings().mcp_allow_write) return ToolOutcome::failure(std::string(WRITES_DISABLED));
        return import_tool(context, args);
    }
    return ToolOutcome::failure("unknown tool: " + std::string(name));
}

namespace {

// Ties the protocol layer's interface to the free functions of this namespace. It holds nothing
// but a constant context, and each request reads the settings and the vault state afresh.
class AppToolHost final : public protocol::ToolHost {
public:
    explicit AppToolHost(ToolContext context) : context_(std::move(context)) {}
    // The tools:: prefix is needed in both methods: without it the name would find the member
    // itself, which hides the free function.
    std::vector<ToolDef> tool_catalogue() const override { return tools::tool_catalogue(*context_.app); }
    ToolOutcome call_tool(std::string_view name, const json& args) const override { return tools::call_tool(context_, name, args); }

private:
    const ToolContext context_;
};

}  // namespace

// Handed out as a shared pointer to const, so its holders can only use the two const methods.
std::shared_ptr<const protocol::ToolHost> make_app_tool_host(ToolContext context) {
    return std::make_shared<const AppToolHost>(std::move(context));
}

}  // namespace app_core::mcp::tools

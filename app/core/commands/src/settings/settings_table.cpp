// The settings and profile commands as named handlers of the command surface.
#include "app_core/commands/settings/settings.hpp"

namespace app_core::commands::settings {
namespace {

using nlohmann::ordered_json;

Value parsed(const std::string& text) { return ordered_json::parse(text); }

template <class T, class F>
Answer answer(const Result<T>& r, F&& to_json) {
    if (!r) return error_answer(r.error());
    return Value(to_json(*r));
}

Answer null_or_error(const Result<>& r) {
    if (!r) return error_answer(r.error());
    return Value(ordered_json(nullptr));
}

// Answers null and restarts into the new profile on success.
Answer restart_after(const Result<>& r) {
    if (!r) return error_answer(r.error());
    request_restart();
    return Value(ordered_json(nullptr));
}

bool recording(const Context& ctx) { return ctx.recording_active && ctx.recording_active(); }

ordered_json to_json(const ProfileProbe& p) {
    return {{"is_current", p.is_current}, {"has_profile", p.has_profile}, {"empty", p.empty}};
}

ordered_json optional_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

}  // namespace

std::vector<Command> settings_commands() {
    std::vector<Command> t;
    t.push_back({"read_settings", [](Context& ctx, const nlohmann::json&) -> Answer {
                     return parsed(read_settings(ctx.app).serialize_app());
                 }});
    t.push_back({"write_settings", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto record = required_arg<records::Settings>("write_settings", args, "settings");
                     if (!record) return std::unexpected(record.error());
                     return null_or_error(write_settings(ctx.app, std::move(*record)));
                 }});
    t.push_back({"set_default_summary_prompt", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto id = required_arg<std::string>("set_default_summary_prompt", args, "id");
                     if (!id) return std::unexpected(id.error());
                     return null_or_error(set_default_summary_prompt(ctx.app, *id));
                 }});
    t.push_back({"machine_settings", [](Context& ctx, const nlohmann::json&) -> Answer {
                     return parsed(machine_settings(ctx.app, lister_of(ctx.audio)).serialize());
                 }});
    t.push_back({"update_machine_settings", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto record = required_arg<records::MachineSettings>("update_machine_settings", args, "settings");
                     if (!record) return std::unexpected(record.error());
                     return answer(update_machine_settings(ctx.app, *record, lister_of(ctx.audio)),
                                   [](const auto& a) { return ordered_json::parse(a.serialize()); });
                 }});
    t.push_back({"set_diarizer", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto choice = required_arg<std::string>("set_diarizer", args, "choice");
                     if (!choice) return std::unexpected(choice.error());
                     return answer(set_diarizer(ctx.app, *choice), [](const auto& a) { return ordered_json::parse(a.serialize()); });
                 }});
    t.push_back({"diarizer_status", [](Context& ctx, const nlohmann::json&) -> Answer {
                     return parsed(diarizer_status(ctx.app).serialize());
                 }});
    t.push_back({"read_css_theme", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto name = required_arg<std::string>("read_css_theme", args, "name");
                     if (!name) return std::unexpected(name.error());
                     return answer(read_css_theme(ctx.app, *name), [](const std::string& s) { return ordered_json(s); });
                 }});
    t.push_back({"list_css_themes", [](Context& ctx, const nlohmann::json&) -> Answer {
                     return answer(list_css_themes(ctx.app), [](const auto& names) { return ordered_json(names); });
                 }});
    t.push_back({"list_audio_sources", [](Context& ctx, const nlohmann::json&) -> Answer {
                     return answer(list_audio_sources(lister_of(ctx.audio)), [](const auto& list) {
                         ordered_json out = ordered_json::array();
                         for (const auto& s : list)
                             out.push_back({{"id", s.id}, {"kind", s.kind}, {"node_name", s.node_name}, {"description", s.description}});
                         return out;
                     });
                 }});
    t.push_back({"bootstrap_status", [](Context&, const nlohmann::json&) -> Answer {
                     return answer(bootstrap_status(), [](const BootstrapStatus& s) {
                         return ordered_json{{"has_bootstrap", s.has_bootstrap},
                                             {"profile_dir", optional_text(s.profile_dir)},
                                             {"platform_default", s.platform_default},
                                             {"env_override", optional_text(s.env_override)}};
                     });
                 }});
    t.push_back({"bootstrap_set", [](Context&, const nlohmann::json& args) -> Answer {
                     auto dir = required_arg<std::string>("bootstrap_set", args, "profileDir");
                     if (!dir) return std::unexpected(dir.error());
                     return null_or_error(prepare_profile_dir(*dir));
                 }});
    t.push_back({"probe_profile_dir", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto path = required_arg<std::string>("probe_profile_dir", args, "path");
                     if (!path) return std::unexpected(path.error());
                     return answer(probe_profile_dir(ctx.app.profile_dir(), *path), [](const auto& p) { return to_json(p); });
                 }});
    t.push_back({"move_profile", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto path = required_arg<std::string>("move_profile", args, "newPath");
                     if (!path) return std::unexpected(path.error());
                     return restart_after(move_profile(ctx.app.profile_dir(), *path, recording(ctx)));
                 }});
    t.push_back({"switch_profile", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto path = required_arg<std::string>("switch_profile", args, "path");
                     if (!path) return std::unexpected(path.error());
                     return restart_after(switch_profile(ctx.app.profile_dir(), *path, recording(ctx)));
                 }});
    return t;
}

}  // namespace app_core::commands::settings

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
    using SettingsArgs = OneArg<"settings", records::Settings>;
    using MachineArgs = OneArg<"settings", records::MachineSettings>;
    using Text = std::string;
    std::vector<Command> t;
    t.push_back({"read_settings", no_args([](Context& ctx) -> Answer { return parsed(read_settings(ctx.app).serialize_app()); })});
    t.push_back({"write_settings", with_args<SettingsArgs>([](Context& ctx, SettingsArgs& a) -> Answer {
                     return null_or_error(write_settings(ctx.app, std::move(a.value)));
                 })});
    t.push_back({"set_default_summary_prompt", with_args<IdArgs>([](Context& ctx, const IdArgs& a) -> Answer {
                     return null_or_error(set_default_summary_prompt(ctx.app, a.id));
                 })});
    t.push_back({"machine_settings", no_args([](Context& ctx) -> Answer {
                     return parsed(machine_settings(ctx.app, lister_of(ctx.audio)).serialize());
                 })});
    t.push_back({"update_machine_settings", with_args<MachineArgs>([](Context& ctx, const MachineArgs& a) -> Answer {
                     return answer(update_machine_settings(ctx.app, a.value, lister_of(ctx.audio)),
                                   [](const auto& r) { return ordered_json::parse(r.serialize()); });
                 })});
    t.push_back({"set_diarizer", with_args<OneArg<"choice", Text>>([](Context& ctx, const auto& a) -> Answer {
                     return answer(set_diarizer(ctx.app, a.value), [](const auto& r) { return ordered_json::parse(r.serialize()); });
                 })});
    t.push_back({"diarizer_status", no_args([](Context& ctx) -> Answer { return parsed(diarizer_status(ctx.app).serialize()); })});
    t.push_back({"read_css_theme", with_args<OneArg<"name", Text>>([](Context& ctx, const auto& a) -> Answer {
                     return answer(read_css_theme(ctx.app, a.value), [](const std::string& s) { return ordered_json(s); });
                 })});
    t.push_back({"list_css_themes", no_args([](Context& ctx) -> Answer {
                     return answer(list_css_themes(ctx.app), [](const auto& names) { return ordered_json(names); });
                 })});
    t.push_back({"list_audio_sources", no_args([](Context& ctx) -> Answer {
                     return answer(list_audio_sources(lister_of(ctx.audio)), [](const auto& list) {
                         ordered_json out = ordered_json::array();
                         for (const auto& s : list)
                             out.push_back({{"id", s.id}, {"kind", s.kind}, {"node_name", s.node_name}, {"description", s.description}});
                         return out;
                     });
                 })});
    t.push_back({"bootstrap_status", no_args([](Context&) -> Answer {
                     return answer(bootstrap_status(), [](const BootstrapStatus& s) {
                         return ordered_json{{"has_bootstrap", s.has_bootstrap},
                                             {"profile_dir", optional_text(s.profile_dir)},
                                             {"platform_default", s.platform_default},
                                             {"env_override", optional_text(s.env_override)}};
                     });
                 })});
    t.push_back({"bootstrap_set", with_args<OneArg<"profileDir", Text>>([](Context&, const auto& a) -> Answer {
                     return null_or_error(prepare_profile_dir(a.value));
                 })});
    t.push_back({"probe_profile_dir", with_args<OneArg<"path", Text>>([](Context& ctx, const auto& a) -> Answer {
                     return answer(probe_profile_dir(ctx.app.profile_dir(), a.value), [](const auto& p) { return to_json(p); });
                 })});
    t.push_back({"move_profile", with_args<OneArg<"newPath", Text>>([](Context& ctx, const auto& a) -> Answer {
                     return restart_after(move_profile(ctx.app.profile_dir(), a.value, recording(ctx)));
                 })});
    t.push_back({"switch_profile", with_args<OneArg<"path", Text>>([](Context& ctx, const auto& a) -> Answer {
                     return restart_after(switch_profile(ctx.app.profile_dir(), a.value, recording(ctx)));
                 })});
    return t;
}

}  // namespace app_core::commands::settings

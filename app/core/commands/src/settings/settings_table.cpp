// The settings and profile commands as named handlers of the command surface.
#include "app_core/commands/settings/settings.hpp"

namespace app_core::commands::settings {
namespace {

// Answers null and restarts into the new profile on success.
Result<> restart_after(const Result<>& r) {
    // A failed move or switch is passed on without a restart, so the process carries on in its
    // current folder and the caller sees the error.
    if (r) request_restart();
    return r;
}

// The callback is optional; when it is unset, the answer is that nothing is being recorded.
bool recording(const Context& ctx) { return ctx.recording_active && ctx.recording_active(); }

}  // namespace

// Pairs each command name with a handler. The quoted text in OneArg is the argument's name, and
// handlers read the context when called, so folder, audio backend and recording state are current
// for each call.
std::vector<Command> settings_commands() {
    using SettingsArgs = OneArg<"settings", records::Settings>;
    using MachineArgs = OneArg<"settings", records::MachineSettings>;
    using Text = std::string;
    std::vector<Command> t;
    // The return type is spelled out because read_settings gives a plain value, while handlers
    // answer with a Result.
    t.push_back({"read_settings", no_args([](Context& ctx) -> Result<records::Settings> { return read_settings(ctx.app); })});
    // Takes its arguments by non-const reference so the settings can be moved out instead of
    // copied.
    t.push_back({"write_settings", with_args<SettingsArgs>([](Context& ctx, SettingsArgs& a) { return write_settings(ctx.app, std::move(a.value)); })});
    t.push_back({"set_default_summary_prompt",
                 with_args<IdArgs>([](Context& ctx, const IdArgs& a) { return set_default_summary_prompt(ctx.app, a.id); })});
    t.push_back({"machine_settings", no_args([](Context& ctx) -> Result<records::MachineSettingsAnswer> {
                     return machine_settings(ctx.app, lister_of(ctx.audio));
                 })});
    t.push_back({"update_machine_settings", with_args<MachineArgs>([](Context& ctx, const MachineArgs& a) {
                     return update_machine_settings(ctx.app, a.value, lister_of(ctx.audio));
                 })});
    t.push_back({"set_diarizer", with_args<OneArg<"choice", Text>>([](Context& ctx, const auto& a) { return set_diarizer(ctx.app, a.value); })});
    t.push_back({"diarizer_status", no_args([](Context& ctx) -> Result<records::DiarizerChoiceAnswer> { return diarizer_status(ctx.app); })});
    t.push_back({"read_css_theme", with_args<OneArg<"name", Text>>([](Context& ctx, const auto& a) { return read_css_theme(ctx.app, a.value); })});
    t.push_back({"list_css_themes", no_args([](Context& ctx) { return list_css_themes(ctx.app); })});
    t.push_back({"list_audio_sources", no_args([](Context& ctx) { return list_audio_sources(lister_of(ctx.audio)); })});
    t.push_back({"bootstrap_status", no_args([](Context&) { return bootstrap_status(); })});
    // Records the folder but neither restarts nor checks for a recording, unlike move_profile and
    // switch_profile.
    t.push_back({"bootstrap_set", with_args<OneArg<"profileDir", Text>>([](Context&, const auto& a) { return prepare_profile_dir(a.value); })});
    t.push_back({"probe_profile_dir",
                 with_args<OneArg<"path", Text>>([](Context& ctx, const auto& a) { return probe_profile_dir(ctx.app.profile_dir(), a.value); })});
    // The recording state is asked just before the move starts, and move_profile refuses if it is
    // true.
    t.push_back({"move_profile", with_args<OneArg<"newPath", Text>>([](Context& ctx, const auto& a) {
                     return restart_after(move_profile(ctx.app.profile_dir(), a.value, recording(ctx)));
                 })});
    t.push_back({"switch_profile", with_args<OneArg<"path", Text>>([](Context& ctx, const auto& a) {
                     return restart_after(switch_profile(ctx.app.profile_dir(), a.value, recording(ctx)));
                 })});
    return t;
}

}  // namespace app_core::commands::settings

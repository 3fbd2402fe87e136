// Cutting a session: where a cut point falls, and the split and the truncation as their commands run
// them (a recording of the session refused, the repair and the events after), or their cores alone.
#include <nlohmann/json.hpp>

#include "app_core/commands/library/split_session.hpp"
#include "app_core/commands/library/truncate_session.hpp"
#include "app_core/paths.hpp"
#include "library/library_changes.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace fs = std::filesystem;
namespace session = app_core::commands::library;

// Computes the cut without making it: the manifest is loaded, the chunk is looked up and the plan
// is printed. No program is started and no vault is opened, unlike in cut_verb.
int cut_plan_verb(const fs::path& profile, const std::string& id, std::uint64_t cut_ms) {
    auto manifest = session::load_manifest_for_cut(app_core::paths::session_dir(profile, id), id);
    if (!manifest) return fail(manifest.error().message());
    auto plan = session::find_cut_chunk(*manifest, cut_ms);
    if (!plan) return fail(plan.error().message());
    // Reduces chunk records to their index fields, so chunks 0 and 1 kept and 2 on the far side
    // print as keep [0,1] and far [2].
    auto indices = [](const std::vector<records::ChunkManifest>& chunks) {
        auto out = nlohmann::json::array();
        for (const auto& c : chunks) out.push_back(c.index);
        return out;
    };
    return print(nlohmann::ordered_json{{"keep", indices(plan->keep)}, {"far", indices(plan->far)}, {"offset_ms", plan->offset_ms}}.dump());
}

// Runs CORE alone with --core-only, else COMMAND on the program's state with the vault opened.
template <class Core, class Command>
int cut_verb(const fs::path& profile, const Args& args, Core core, Command command) {
    LibraryProgram program(profile, args);
    if (auto failed = program.start(args)) return fail(*failed);
    auto& app = *program.state.app;
    const auto machine_id = machine_id_option(args);
    Secrets secrets;
    // The vault is opened for --core-only as well. What comes back on failure is already an exit
    // code, so it is returned as it is and not passed through fail.
    if (auto failed = open_vault(app, *program.state.vault, secrets, false)) return *failed;
    auto active = program.handle.state<app_core::commands::recording::ActiveRecordingHandle>();
    // Both arms of the conditional need a common result type, so core and command have to return
    // the same kind of outcome.
    auto outcome = has_flag(args, "--core-only") ? core(app) : command(app, *program.state.vault, program.handle.bus(), *active);
    // Finishes the program before the outcome is examined, so a refused cut gets there too.
    if (auto failed = finish_program(program.handle)) return fail(*failed);
    return outcome ? print(session::to_json(*outcome)) : fail(outcome.error().message());
}

}  // namespace

std::optional<int> library_cut_cmd(const Args& pos, const Args& args, const fs::path& profile) {
    const std::string verb = pos.empty() ? "" : pos[0];
    // Verb and operand count are settled together, before pos[1] and pos[2] are read. From here on
    // the verb is known, so a bad CUT_MS is an error and not an empty optional.
    if (pos.size() != 3 || (verb != "cut-plan" && verb != "split" && verb != "truncate")) return std::nullopt;
    const std::string& id = pos[1];
    std::uint64_t cut_ms = 0;
    if (!parse_number(pos[2], cut_ms)) return fail("CUT_MS is not a count of milliseconds: " + pos[2]);
    if (verb == "cut-plan") return cut_plan_verb(profile, id, cut_ms);
    // The lambdas hold id and cut_ms by reference, which works because cut_verb calls them before
    // it returns; storing them for later would leave them dangling.
    if (verb == "split")
        return cut_verb(
            profile, args, [&](auto& app) { return session::split_session_at(app, id, cut_ms); },
            [&](auto& app, auto& vault, auto& bus, auto& active) { return session::split_session_command(app, vault, bus, active, id, cut_ms); });
    return cut_verb(
        profile, args, [&](auto& app) { return session::truncate_session_after(app, id, cut_ms); },
        [&](auto& app, auto& vault, auto& bus, auto& active) { return session::truncate_session_command(app, vault, bus, active, id, cut_ms); });
}

}  // namespace tamsu_dev

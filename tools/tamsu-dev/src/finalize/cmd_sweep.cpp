// The start-up sweep run to its end on a profile (the orphan scan, the orphan batch and the integrity
// pass), and the integrity check of one session folder.
#include <nlohmann/json.hpp>

#include <charconv>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/sweep.hpp"
#include "app_core/commands/integrity/integrity.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "shared/areas.hpp"
#include "shared/registry.hpp"
#include "shared/vault_access.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;

// Runs the start-up sweep in the foreground of a command, and separately checks a single session
// folder. The sweep command opens the vault, prepares the services, subscribes to library events,
// then starts the sweep and waits for the background work it leaves behind. This limit bounds that
// wait, so a stuck recovery ends in an error. The integrity command needs neither profile nor
// vault.
constexpr auto RUN_BOUND = std::chrono::hours(1);

int sweep_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--mem-available-mib", "--stub-asr", "--machine-id-file"});
    if (!pos.empty()) return fail("usage: tamsu-dev sweep --profile DIR [--mem-available-mib N] [--stub-asr TEXT]");
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    // App and vault are held by shared pointers because the sweep takes a share in them.
    auto app = std::make_shared<app_core::state::AppState>(*profile);
    auto vault = std::make_shared<app_core::state::VaultState>();
    const auto machine_id = machine_id_option(args);
    Secrets secrets;
    if (auto failed = open_vault(*app, *vault, secrets, false)) return *failed;

    auto services = std::make_shared<pl::Services>(pl::production_services());
    // The stubbed set replaces the whole struct, so the memory override has to come after it or it
    // could be lost.
    if (const std::string* stub = option(args, "--stub-asr")) *services = app_core_testing::with_stub_asr(*services, *stub);
    if (const std::string* mib = option(args, "--mem-available-mib")) {
        std::uint64_t n = 0;
        if (!parse_number(*mib, n)) return fail("--mem-available-mib is not a number: " + *mib);
        // The option is in MiB and the service answers in bytes: 4 becomes 4194304.
        services->available_memory = [n] { return std::optional<std::uint64_t>(n * 1048576); };
    }
    app_core::commands::pipeline::set_services(*app, services);

    app_core::events::EventBus bus;
    bus.listen("library:changed", [](std::string_view payload) {
        // The payload is itself JSON text; parsing it nests it as an object instead of an escaped
        // string.
        nlohmann::ordered_json line{{"event", "library:changed"}, {"payload", nlohmann::ordered_json::parse(payload)}};
        print(line.dump());
    });
    // The sweep receives the bus as a plain pointer, so the bus must outlive the work; the two
    // calls below wait for the background runs first and the mixdowns after.
    fin::startup_sweep_task({app, vault, &bus});
    const bool ended = fin::wait_background_runs(RUN_BOUND);
    fin::join_background_mixdowns();
    return ended ? 0 : fail("orphan recovery still running after an hour");
}

int integrity_cmd(const Args& args) {
    const auto pos = positionals(args);
    if (pos.size() != 2 || pos[0] != "check") return fail("usage: tamsu-dev integrity check SESSION_DIR [--summaries]");
    // A session that needs no repair prints [].
    nlohmann::json names = nlohmann::json::array();
    for (auto a : app_core::commands::integrity::check_session(pos[1], has_flag(args, "--summaries")))
        names.push_back(app_core::commands::integrity::action_name(a));
    return print(names.dump());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_sweep(Registry& r) {
    r.add("sweep", "sweep --profile DIR [--mem-available-mib N] [--stub-asr TEXT]  (orphan scan, orphan batch, integrity pass)",
        sweep_cmd);
    r.add("integrity", "integrity check SESSION_DIR [--summaries]  (the repairs a session needs)", integrity_cmd);
}

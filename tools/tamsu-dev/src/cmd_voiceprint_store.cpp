// The stored voiceprints of a profile, read from its vault.
#include <nlohmann/json.hpp>

#include "app_core/commands/voiceprints_cluster_audio.hpp"
#include "vault_access.hpp"
#include "voiceprint_store.hpp"

namespace tamsu_dev {
namespace {

namespace vp = app_core::commands::voiceprints;
using json = nlohmann::ordered_json;

// Prints the voiceprints held in a profile's vault as a JSON array. The verb is checked first,
// then the profile is resolved and the vault opened, and only then are the entries read and turned
// into objects. Key order follows the initializer because the JSON type is the ordered one, and a
// missing email becomes null.
json info_json(const vp::VoiceprintInfo& v) {
    return json{{"id", v.id},
                {"display_name", v.display_name},
                {"email", v.email ? json(*v.email) : json(nullptr)},
                {"created_at_unix_seconds", v.created_at_unix_seconds},
                {"session_count", v.session_count},
                {"vector_dim", v.vector_dim},
                {"sample_count", v.sample_count}};
}

}  // namespace

bool is_voiceprint_store_verb(const std::string& verb) { return verb == "list"; }

int run_voiceprint_store(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--machine-id-file"});
    if (pos.empty() || !is_voiceprint_store_verb(pos[0])) return fail(VOICEPRINT_STORE_USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const auto machine_id = machine_id_option(args);
    app_core::state::AppState app(*profile);
    app_core::state::VaultState vault;
    Secrets secrets;
    // A value here is the exit status of a failed opening and is returned as it is.
    if (auto failed = open_vault(app, vault, secrets)) return *failed;

    if (pos[0] == "list" && pos.size() == 1) {
        auto list = vp::list_voiceprints(vault);
        if (!list) return fail(list.error().message());
        // Starting from an explicit array makes an empty store print [] and not null.
        json out = json::array();
        for (const auto& v : *list) out.push_back(info_json(v));
        return print(out.dump());
    }
    return fail(VOICEPRINT_STORE_USAGE);
}

}  // namespace tamsu_dev

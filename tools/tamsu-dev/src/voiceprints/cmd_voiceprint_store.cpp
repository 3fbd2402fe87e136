// The stored voiceprints of a profile, read from its vault.
#include <nlohmann/json.hpp>

#include <charconv>

#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "app_core/commands/voiceprints/enroll.hpp"
#include "app_core/commands/voiceprints/match.hpp"
#include "app_core/commands/voiceprints/store.hpp"
#include "shared/vault_access.hpp"
#include "voiceprints/voiceprint_store.hpp"

namespace tamsu_dev {
namespace {

namespace vp = app_core::commands::voiceprints;
using json = nlohmann::ordered_json;

// Lists, edits, enrolls and matches the voiceprints held in a profile's vault, printing JSON for
// each verb. The vault is opened once, before the verb is looked at, so every verb works on an
// unlocked vault and a failed unlock ends the run. Verbs that yield records or counts print them,
// and those that only change something print null. A voiceprint without an email is written with
// an explicit null, so the key is present in each record.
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

// Used twice: voiceprint_cmd routes by it, and run_voiceprint_store rejects by it. A new store
// verb has to be added here as well as given a branch, or it never reaches that branch.
bool is_voiceprint_store_verb(const std::string& verb) {
    return verb == "list" || verb == "delete" || verb == "rename" || verb == "enroll" || verb == "match" || verb == "rematch-all";
}

int run_voiceprint_store(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--machine-id-file", "--name", "--email"});
    if (pos.empty() || !is_voiceprint_store_verb(pos[0])) return fail(VOICEPRINT_STORE_USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    // Taken before the vault is opened and held in a named variable, so it lives until the
    // function returns.
    const auto machine_id = machine_id_option(args);
    app_core::state::AppState app(*profile);
    app_core::state::VaultState vault;
    Secrets secrets;
    // open_vault has already printed the reason when it returns a code, so the code is passed on
    // without a second message.
    if (auto failed = open_vault(app, vault, secrets)) return *failed;

    if (pos[0] == "list" && pos.size() == 1) {
        auto list = vp::list_voiceprints(vault);
        if (!list) return fail(list.error().message());
        json out = json::array();
        for (const auto& v : *list) out.push_back(info_json(v));
        return print(out.dump());
    }
    // A null pointer means the option was not given. Rename and enroll test it in their
    // conditions, so leaving out `--name` falls through to the usage text.
    const auto* name = option(args, "--name");
    const auto* email_option = option(args, "--email");
    // An email that was not given stays nullopt, which is different from an empty one.
    const std::optional<std::string> email = email_option ? std::optional(*email_option) : std::nullopt;
    if (pos[0] == "delete" && pos.size() == 2) {
        if (auto r = vp::delete_voiceprint(app, vault, pos[1]); !r) return fail(r.error().message());
        return print("null");
    }
    if (pos[0] == "rename" && pos.size() == 2 && name) {
        if (auto r = vp::rename_voiceprint(app, vault, {pos[1], *name, email}); !r) return fail(r.error().message());
        return print("null");
    }
    // The positionals are the session and then the cluster, as in `enroll S1 2 --name N`.
    if (pos[0] == "enroll" && pos.size() == 3 && name) {
        std::uint32_t cluster = 0;
        if (!parse_number(pos[2], cluster)) return fail("CLUSTER is not a cluster id");
        auto r = vp::enroll_from_speaker(app, vault, {pos[1], cluster, *name, email});
        if (!r) return fail(r.error().message());
        return print(json{{"voiceprint_id", r->voiceprint_id}, {"vector_dim", r->vector_dim}, {"samples_ms", r->samples_ms}}.dump());
    }
    if (pos[0] == "match" && pos.size() == 2) {
        auto n = vp::auto_match_session(app, vault, pos[1]);
        if (!n) return fail(n.error().message());
        return print(json{{"clusters_matched", *n}}.dump());
    }
    if (pos[0] == "rematch-all" && pos.size() == 1) {
        // This call returns plain counts and no error value, so there is no failure branch.
        const auto r = vp::rematch_all_sessions(app, vault);
        return print(json{{"sessions_scanned", r.sessions_scanned}, {"clusters_matched", r.clusters_matched}}.dump());
    }
    return fail(VOICEPRINT_STORE_USAGE);
}

}  // namespace tamsu_dev

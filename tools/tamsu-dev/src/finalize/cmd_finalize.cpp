// The finalize cascade: run or resume it on a profile's session, read and write its status and
// recovery files, and patch gaps of a promoted transcript.
#include <nlohmann/json.hpp>

#include <charconv>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/promote_gate.hpp"
#include "app_core/commands/gap_patch/gap_patch.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/paths.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "jsonrec/codec.hpp"
#include "records/manifest_store.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"
#include "testing/stub_batch_engine.hpp"

namespace tamsu_dev {
namespace {

namespace fs = std::filesystem;
namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;

// Drives the finalize cascade and its files from the command line. The dispatcher at the end looks
// only at the verb and hands the untouched arguments to a handler, which parses them again with
// its own rules. Running and resuming need an opened vault and a profile, while the status,
// recovery and gap verbs work directly on a session folder. Results go out as JSON or a bare
// count, and errors end through fail.
constexpr const char* RUN_USAGE =
    "usage: tamsu-dev finalize run|resume ID --profile DIR [--skip-label-gate] [--provider P] [--model M] [--stub-asr TEXT]";

// Run and resume share everything up to the request: same options, same vault, same services. They
// part only at the call into the cascade.
int run_cmd(const Args& args, bool resume) {
    const auto pos = positionals(args, {"--profile", "--provider", "--model", "--stub-asr", "--machine-id-file"});
    if (pos.size() != 2) return fail(RUN_USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    app_core::state::AppState app(*profile);
    const auto machine_id = machine_id_option(args);
    app_core::state::VaultState vault;
    Secrets secrets;
    if (auto failed = open_vault(app, vault, secrets, false)) return *failed;
    // The stub replaces speech recognition in an otherwise normal set of services. It has to be
    // installed before the cascade starts, since the app is what the cascade is given.
    if (const std::string* stub = option(args, "--stub-asr"))
        app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), *stub)));

    fin::FinalizeRequest req;
    req.session_id = pos[1];
    req.skip_label_gate = has_flag(args, "--skip-label-gate");
    if (const std::string* p = option(args, "--provider")) {
        // An unknown provider name ends the command here, before any cascade work; without the
        // option the request keeps its default.
        auto kind = jsonrec::enum_from_name<records::ProviderKind>(*p);
        if (!kind) return fail("unknown provider `" + *p + "`");
        req.summary_provider = *kind;
    }
    if (const std::string* m = option(args, "--model")) req.model = *m;
    // Progress is printed as it arrives, so standard output can carry several progress lines ahead
    // of the final outcome.
    const fin::ProgressSink sink = [](fin::FinalizeProgress p) { print(fin::progress_payload(p)); };
    int status = 0;
    if (resume) {
        auto summary = fin::resume_after_labels(app, vault, req, sink);
        // Resuming yields a bare summary, so it is wrapped in Completed to print through the same
        // outcome_json as a run.
        status = summary ? print(fin::outcome_json(fin::Completed{std::move(*summary)})) : fail(summary.error().message());
    } else {
        auto outcome = fin::run_finalize(app, vault, req, sink);
        status = outcome ? print(fin::outcome_json(*outcome)) : fail(outcome.error().message());
    }
    // The status is held back until the mixdowns have been joined, on failure as well as success;
    // returning earlier would destroy app and vault and let the process end while they still run.
    fin::join_background_mixdowns();
    return status;
}

// Serves two verbs. Anything other than "status" is treated as recovery, which holds because the
// dispatcher sends just these two here.
int status_cmd(const Args& args) {
    const auto pos = positionals(args);
    if (pos.size() != 2) return fail("usage: tamsu-dev finalize status|recovery DIR");
    if (pos[0] == "status") {
        auto s = fin::read_finalize_status(pos[1]);
        // No status to read is a normal answer, printed as null, not an error.
        return print(s ? fin::encode_status(*s) : "null");
    }
    return print(fin::encode_recovery(fin::read_finalize_recovery(pos[1])));
}

int write_status_cmd(const Args& args) {
    const auto pos = positionals(args);
    if (pos.size() != 4 && pos.size() != 5) return fail("usage: tamsu-dev finalize write-status DIR STAGE PROGRESS [MESSAGE]");
    float progress = 0;
    const auto& text = pos[3];
    if (!parse_number(text, progress)) return fail("progress is not a number: " + text);
    fin::write_finalize_status(pos[1], pos[2], progress, pos.size() == 5 ? std::optional<std::string>(pos[4]) : std::nullopt);
    // The status is read back from the folder, so the output shows what was stored and not merely
    // what was asked for.
    auto s = fin::read_finalize_status(pos[1]);
    return print(s ? fin::encode_status(*s) : "null");
}

int gap_patch_cmd(const Args& args) {
    const auto pos = positionals(args, {"--stub-asr"});
    // DIR and at least one range are required, since the first positional is the verb itself.
    if (pos.size() < 3) return fail("usage: tamsu-dev finalize gap-patch DIR START-END... [--stub-asr TEXT]");
    const fs::path dir = pos[1];
    std::vector<transcript::echo_direction::CoverageGap> gaps;
    for (std::size_t i = 2; i < pos.size(); ++i) {
        const auto& g = pos[i];
        const auto dash = g.find('-');
        transcript::echo_direction::CoverageGap gap;
        if (dash == std::string::npos) return fail("not a START-END range: " + g);
        const std::string_view range = g;
        // The text is cut at its first dash: for "1000-2500" the dash is at 4, giving start_ms
        // 1000 and end_ms 2500. One bad range stops the command before any gap is patched.
        if (!parse_number(range.substr(0, dash), gap.start_ms) || !parse_number(range.substr(dash + 1), gap.end_ms))
            return fail("not a START-END range: " + g);
        gaps.push_back(gap);
    }
    // Loaded before an engine is chosen, because the chunk offsets passed to patch_gaps come from
    // it.
    auto manifest = records::load_manifest(dir);
    if (!manifest) return fail(manifest.error().message);
    // Owns either the stub or the engine selected from the machine settings, so the patch call
    // below is the same for both.
    std::unique_ptr<providers_local::BatchAsrEngine> engine;
    if (const std::string* stub = option(args, "--stub-asr")) {
        engine = std::make_unique<testing_support::StubBatchEngine>(*stub);
    } else {
        // The session folder lies in <profile>/sessions/.
        app_core::state::AppState app(dir.parent_path().parent_path());
        auto chosen = pl::select_transcription_engine(app.load_machine_settings(), app_core::paths::models_dir(app.profile_dir()),
                                                      std::nullopt, {});
        if (!chosen) return fail(chosen.error().message());
        engine = std::move(*chosen);
    }
    auto n = app_core::commands::gap_patch::patch_gaps(dir, *engine, gaps, fin::chunk_offsets(*manifest));
    if (!n) return fail(n.error());
    return print(std::to_string(*n));
}

int finalize_cmd(const Args& args) {
    // The options that take a value are named for the verbs together, so the verb is still found
    // when such an option precedes it.
    const auto pos = positionals(args, {"--profile", "--provider", "--model", "--stub-asr", "--machine-id-file"});
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "run" || verb == "resume") return run_cmd(args, verb == "resume");
    if (verb == "status" || verb == "recovery") return status_cmd(args);
    if (verb == "write-status") return write_status_cmd(args);
    if (verb == "gap-patch") return gap_patch_cmd(args);
    return fail(std::string(RUN_USAGE) +
                " | status|recovery DIR | write-status DIR STAGE PROGRESS [MESSAGE] | gap-patch DIR START-END... [--stub-asr TEXT]");
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_finalize(Registry& r) {
    r.add("finalize",
        "finalize run|resume ID --profile DIR [--skip-label-gate] [--provider P] [--model M] [--stub-asr TEXT] | "
        "status|recovery DIR | write-status DIR STAGE PROGRESS [MESSAGE] | gap-patch DIR START-END... [--stub-asr TEXT]",
        finalize_cmd);
}

// Speech models of a profile: list, installed order, select, delete and download; a file's SHA-256.
#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>

#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "providers_local/download.hpp"
#include "shared/areas.hpp"
#include "shared/digests.hpp"

namespace tamsu_dev {
namespace {

namespace models = app_core::models;

// Turns each operation on the speech models into a library call, one line of JSON and an exit
// code. The question about sources is answered before a profile is looked for; the other
// operations share one AppState, built after the catalog is registered. Operations that yield no
// value end in answer, which prints null, or puts the error object on standard error and returns
// 1. A download also prints a line for each progress event on its way there.
constexpr std::string_view USAGE =
    "usage: models list|installed|select ID|delete ID|download ID --profile DIR "
    "[--request-id R] [--digests FILE] [--cancel-after BYTES] | models sources";

int answer(const std::expected<void, app_core::error::AppError>& r) {
    if (r) return print("null");
    std::cerr << app_core::error::serialize_command_error(r.error()).dump() << "\n";
    return 1;
}

// The request id links the two sides of a cancel: the download runs under it, and the progress
// listener passes the same id to cancel_asr_download.
int download(const models::AppState& app, const Args& args, const std::string& id) {
    const std::string request_id = option(args, "--request-id") ? *option(args, "--request-id") : "tamsu-dev";
    models::DownloadSeams seams;
    if (const auto* file = option(args, "--digests")) {
        auto digests = read_digests(*file);
        if (!digests) return fail(digests.error());
        seams.digests = std::move(*digests);
    }
    // Optional, so that no limit differs from a limit of 0, which cancels at the first progress
    // event.
    std::optional<std::uint64_t> cancel_after;
    if (const auto* text = option(args, "--cancel-after")) {
        std::uint64_t n = 0;
        if (!parse_number(*text, n)) return fail("--cancel-after takes a byte count");
        cancel_after = n;
    }
    app_core::events::EventBus bus;
    // The listener holds references to locals, so bus is declared after them and is destroyed
    // first.
    bus.listen(std::string(models::DOWNLOAD_PROGRESS_EVENT), [&](std::string_view payload) {
        const auto event = nlohmann::ordered_json::parse(payload);
        std::cout << nlohmann::ordered_json{{"event", models::DOWNLOAD_PROGRESS_EVENT}, {"payload", event}}.dump() << "\n";
        // The event is printed before the test, so the one that crosses the limit is in the
        // output. With a limit of 1000 and events at 600 and 1200, the cancel comes at 1200, once
        // both lines are out.
        if (cancel_after && event["downloaded"].get<std::uint64_t>() >= *cancel_after) models::cancel_asr_download(request_id);
    });
    return answer(models::download_asr_model(app, bus, request_id, id, seams));
}

// Where downloads would come from now, and whether each address is built in or set in the environment.
int sources() {
    namespace dl = providers_local::download;
    auto source = [](const dl::ModelSource& s) { return nlohmann::ordered_json{{"url", s.url}, {"from", s.origin}}; };
    return print(nlohmann::ordered_json{{"whisper", source(dl::model_hub_source())}, {"parakeet", source(dl::parakeet_archive_source())}}.dump());
}

int models_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--request-id", "--digests", "--cancel-after"});
    if (pos.size() == 1 && pos[0] == "sources") return sources();
    const auto* profile = option(args, "--profile");
    if (pos.empty() || profile == nullptr) return fail(USAGE);
    // The settings loader knows the catalog here as it does in the program; standard error carries
    // only the error object.
    models::register_model_catalog();
    logging::set_max_level(logging::Level::Error);
    const models::AppState app(*profile);
    const std::string& op = pos[0];
    if (op == "list" && pos.size() == 1) return print(models::to_json(models::list_asr_models(app)).dump());
    if (op == "installed" && pos.size() == 1) {
        const auto installed = models::installed_asr_models(app.load_machine_settings(), app_core::paths::models_dir(*profile));
        return print(models::to_json(installed).dump());
    }
    // The operations below need an ID. "select" alone stops here, while "list extra" gets past and
    // ends at the last usage message.
    if (pos.size() != 2) return fail(USAGE);
    if (op == "select") return answer(models::set_active_asr_model(app, pos[1]));
    if (op == "delete") return answer(models::delete_asr_model(app, pos[1]));
    if (op == "download") return download(app, args, pos[1]);
    return fail(USAGE);
}

// The only argument is taken as the path as it stands, even if it starts with dashes. The digest
// is printed as a JSON string, in quotes.
int sha256_cmd(const Args& args) {
    if (args.size() != 1) return fail("usage: sha256 FILE");
    auto digest = providers_local::download::sha256_file(args[0]);
    return digest ? print(nlohmann::json(*digest).dump()) : fail(digest.error().message());
}

}  // namespace

}  // namespace tamsu_dev

void tamsu_dev::register_models(Registry& r) {
    // Cuts the 7 characters of "usage: " from the front; a change to that prefix needs a change
    // here.
    r.add("models", std::string(USAGE.substr(7)) + "  (speech models of a profile)", models_cmd);
    r.add("sha256", "sha256 FILE  (the file's SHA-256 in lowercase hex)", sha256_cmd);
}

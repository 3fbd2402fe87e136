// Profile stores and housekeeping: the JSON Lines history store, the storage statistics and bulk
// delete of chunk audio, and the update check.
#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>

#include "app_core/commands/jsonl_store/jsonl_store.hpp"
#include "app_core/commands/library/storage.hpp"
#include "app_core/commands/update/update_check.hpp"
#include "app_core/events.hpp"
#include "app_core/paths.hpp"
#include "shared/areas.hpp"
#include "shared/event_lines.hpp"

namespace tamsu_dev {
namespace {

namespace store = app_core::commands::jsonl_store;
namespace storage = app_core::commands::library;
namespace update = app_core::commands::update;
using Json = nlohmann::ordered_json;

// Keeps an absent option apart from a malformed one: without --limit the fallback 50 comes back,
// with --limit 10 it is 10, and text that is no number gives an empty optional, which callers
// report as an error.
std::optional<std::size_t> count_option(const Args& args, std::string_view key, std::size_t fallback) {
    const std::string* v = option(args, key);
    if (!v) return fallback;
    std::size_t n = 0;
    if (!parse_number(*v, n)) return std::nullopt;
    return n;
}

int history_cmd(const Args& args) {
    // Options that take a value are named here so that the value is not counted as an operand:
    // page DIR --limit 10 has to leave just page and DIR for the size checks below.
    const auto pos = positionals(args, {"--limit", "--skip"});
    const std::string op = pos.empty() ? "" : pos[0];
    if (op == "append" && (pos.size() == 2 || pos.size() == 3)) {
        const std::string text = pos.size() == 3 ? pos[2] : read_stdin();
        // An ordered object, so the record's keys keep the order they had in the input.
        Json record;
        // The parser throws on malformed text. Catching it here turns that into an ordinary
        // failure, before anything is appended to the store.
        try {
            record = Json::parse(text);
        } catch (const Json::parse_error& e) {
            return fail(e.what());
        }
        auto r = store::append(pos[1], record);
        return r ? print("null") : fail(r.error().message());
    }
    if (op == "page" && pos.size() == 2) {
        auto limit = count_option(args, "--limit", 50);
        auto skip = count_option(args, "--skip", 0);
        if (!limit || !skip) return fail("--limit and --skip take a whole number");
        Json page = Json::array();
        for (auto& record : store::read_page<Json>(pos[1], *limit, *skip)) page.push_back(std::move(record));
        return print(page.dump());
    }
    return fail("usage: history append DIR [JSON] | history page DIR [--limit N] [--skip N]");
}

int storage_cmd(const Args& args) {
    const auto pos = positionals(args);
    const std::string op = pos.empty() ? "" : pos[0];
    // The operation is checked before a profile is picked, so a mistyped one never gets as far as
    // choosing a folder.
    if ((op != "stats" && op != "delete-chunks") || pos.size() > 2)
        return fail("usage: storage stats|delete-chunks [PROFILE_DIR]");
    std::filesystem::path profile;
    if (pos.size() == 2) {
        profile = pos[1];
    } else {
        // The default profile is looked up only when no folder was given; an explicit one is used
        // as it stands.
        auto choice = app_core::paths::choose_profile_dir();
        if (!choice) return fail(choice.error());
        profile = choice->dir;
    }
    if (op == "stats") {
        auto s = storage::stats(profile);
        return s ? print(storage::to_json(*s)) : fail(s.error().message());
    }
    app_core::events::EventBus bus;
    // The sink is attached before the deletion starts, so that events sent while it runs are
    // printed. There is no --events switch for this verb.
    bus.set_page_sink(std::make_shared<PrintingSink>());
    auto outcome = storage::delete_all_recordings(profile, bus);
    return outcome ? print(storage::to_json(*outcome)) : fail(outcome.error().message());
}

int update_check_cmd(const Args& args) {
    const auto pos = positionals(args, {"--timeout-ms"});
    if (pos.size() > 1) return fail("usage: update-check [BASE_URL] [--timeout-ms N]");
    update::UpdateCheckOptions options;
    // Without an operand the base URL set by the options type stays in force.
    if (pos.size() == 1) options.base_url = pos[0];
    // count() drops the unit and the number is read back as milliseconds below, so REQUEST_TIMEOUT
    // has to be held in milliseconds for the default to be right.
    auto timeout = count_option(args, "--timeout-ms", static_cast<std::size_t>(update::REQUEST_TIMEOUT.count()));
    if (!timeout) return fail("--timeout-ms takes a whole number");
    options.timeout = std::chrono::milliseconds(*timeout);
    auto info = update::fetch_update_info(options);
    return info ? print(update::to_json(*info).dump()) : fail(info.error().message());
}

}  // namespace
}  // namespace tamsu_dev

// The one function here that other source files can link to; the handlers are local to this file.
void tamsu_dev::register_stores(Registry& r) {
    r.add("history", "history append DIR [JSON] | history page DIR [--limit N] [--skip N]  (JSON Lines store)",
        history_cmd);
    r.add("storage", "storage stats|delete-chunks [PROFILE_DIR]  (chunk audio of archived sessions)", storage_cmd);
    r.add("update-check", "update-check [BASE_URL] [--timeout-ms N]  (ask the update service)", update_check_cmd);
}

// The library's word search: a request run over a profile, and the term list of a query.
#include <nlohmann/json.hpp>

#include "app_core/commands/search/library_search.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace search = app_core::commands::search;
constexpr const char* SEARCH_USAGE = "usage: tamsu-dev search run REQ_JSON --profile DIR | terms QUERY";

// Handles terms first, as it needs neither a profile nor a library.
int search_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile"});
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "terms" && pos.size() == 2) return print(nlohmann::json(search::query_terms(pos[1])).dump());
    // Past this line the verb is "run" and pos[1] holds the request, which has to arrive as one
    // shell argument.
    if (verb != "run" || pos.size() != 2) return fail(SEARCH_USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    // The profile is checked before the request is parsed, so when both are wrong the profile
    // error is the one shown.
    if (!profile) return fail(error);
    auto request = jsonrec::read_ipc_text<search::SearchRequest>(pos[1]);
    if (!request) return fail(request.error());
    const app_core::state::AppState app(*profile);
    // A request that was read correctly can still be refused by the search itself, and that error
    // also gives exit code 1.
    auto hits = search::search_library(app, *request);
    if (!hits) return fail(hits.error().message());
    return print(search::write_hits(*hits));
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_search(Registry& r) {
    r.add("search", "search run REQ_JSON --profile DIR | terms QUERY", search_cmd);
}

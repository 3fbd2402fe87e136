/*
 * Builds one table from record names to their round-trip functions by running the group adders in
 * turn.
 */
#include "records/registry.hpp"

#include "registry_ops.hpp"

namespace records {

const std::map<std::string, RecordOps, std::less<>>& record_registry() {
    // Built once on the first call, which the language makes safe across threads; later calls
    // return a reference to the same constant table.
    static const registry_detail::Table table = [] {
        registry_detail::Table t;
        registry_detail::add_transcripts(t);
        registry_detail::add_requests(t);
        registry_detail::add_library(t);
        registry_detail::add_manifests(t);
        registry_detail::add_workflows(t);
        registry_detail::add_settings(t);
        return t;
    }();
    return table;
}

}  // namespace records

/*
 * Turns a digest file into a map and returns either the whole map or an error text naming the
 * path; one wrong entry rejects the file.
 */
#include "shared/digests.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace tamsu_dev {

std::expected<providers_local::download::Digests, std::string> read_digests(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::unexpected("cannot read " + path);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    // Malformed JSON also ends here, as a discarded value is not an object. An empty object passes
    // and gives an empty map.
    if (!json.is_object()) return std::unexpected(path + ": expected a JSON object of file name to digest");
    providers_local::download::Digests out;
    for (const auto& [name, digest] : json.items()) {
        if (!digest.is_string()) return std::unexpected(path + ": the digest of " + name + " is not a text");
        out[name] = digest.get<std::string>();
    }
    return out;
}

}  // namespace tamsu_dev

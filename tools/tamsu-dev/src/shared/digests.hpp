#pragma once
// A JSON file of replacement download digests: an object from file name (or archive name) to SHA-256.
#include <expected>
#include <string>

#include "providers_local/download.hpp"

namespace tamsu_dev {

std::expected<providers_local::download::Digests, std::string> read_digests(const std::string& path);

}  // namespace tamsu_dev

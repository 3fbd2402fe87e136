#pragma once
// The front end's files, compiled into the program as brotli streams, and how the shell serves them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsu_app {

struct AssetRecord {
    std::string_view path;                // begins with "/"
    std::span<const unsigned char> data;  // one complete brotli stream
};

enum class CspHashKind { Script, Style };
struct CspHash {
    CspHashKind kind;
    std::string_view text;  // "'sha256-...'"
};
struct PageCspHashes {
    std::string_view page;
    std::span<const CspHash> hashes;
};

// The asset set: records sorted by path, the hashes for every page and per page.
struct AssetSet {
    std::span<const AssetRecord> table;
    std::span<const CspHash> global_csp_hashes;
    std::span<const PageCspHashes> page_csp_hashes;

    const AssetRecord* find(std::string_view key) const;
    // The decoded bytes of the asset under KEY (compared byte for byte), or nothing.
    std::optional<std::string> lookup_asset(std::string_view key) const;
    // The global hashes followed by the page's own.
    std::vector<CspHash> csp_hashes_for_page(std::string_view key) const;
};

// The set this build embedded (generated at build time from the front end's output folder).
AssetSet embedded_assets();

// Decodes %XX escapes; a malformed escape stays as it is.
std::string percent_decode(std::string_view in);

// Decodes one brotli stream in full; nothing when the stream is damaged.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

// The content type by signature first, then by the key's extension.
std::string content_type_for(std::string_view key, std::string_view bytes);

struct ServedAsset {
    int status = 200;
    std::string key;  // the asset served (after the fallbacks)
    std::string content_type;
    std::string body;
    std::optional<std::string> csp;  // for HTML pages
};

// Answers a request path of the asset protocol: percent-decoding, the four tries in order,
// decoding, the content type and, for HTML, POLICY amended with the page's hashes.
ServedAsset serve_asset(const AssetSet& assets, std::string_view request_path, std::string_view policy);

}  // namespace tamsu_app

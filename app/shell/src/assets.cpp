// Lookup, decoding and serving of the embedded front-end files.
#include "tamsu_app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "logging/log.hpp"
#include "tamsu_app/csp.hpp"

namespace tamsu_app {
namespace {

constexpr std::string_view kLogTarget = "tamsu_app::assets";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Turns each %XX into one byte: "%41" has hi 4 and lo 1, giving 65, "A". A percent sign without
// two hex digits after it is copied unchanged, so "50%" and "%zz" come out as they went in.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// Binary search, so the table must be sorted by path in byte order; a misplaced row would simply
// not be found.
const AssetRecord* AssetSet::find(std::string_view key) const {
    auto it = std::lower_bound(table.begin(), table.end(), key, [](const AssetRecord& r, std::string_view k) { return r.path < k; });
    return it != table.end() && it->path == key ? &*it : nullptr;
}

std::optional<std::string> AssetSet::lookup_asset(std::string_view key) const {
    const AssetRecord* r = find(key);
    if (!r) return std::nullopt;
    return brotli_decode(r->data);
}

// The hashes shared by all pages come first, then those of every entry for this page. Duplicates
// are kept.
std::vector<CspHash> AssetSet::csp_hashes_for_page(std::string_view key) const {
    std::vector<CspHash> out(global_csp_hashes.begin(), global_csp_hashes.end());
    for (const auto& p : page_csp_hashes)
        if (p.page == key) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
    return out;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    // The size of the result is not known beforehand, so the buffer starts at 64 bytes or more and
    // doubles when full. A 10-byte stream that unpacks to 200 bytes goes through 64, 128 and 256,
    // then is cut to 200.
    std::string out(std::max<size_t>(stream.size(), 64), '\0');
    size_t avail_in = stream.size();
    const uint8_t* next_in = stream.data();
    size_t written = 0;
    BrotliDecoderResult res;
    do {
        if (written == out.size()) out.resize(out.size() * 2);
        size_t avail_out = out.size() - written;
        uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
        res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        written = out.size() - avail_out;
    } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // A truncated stream ends the loop asking for more input, and bytes left after a complete
    // stream keep avail_in above zero; both count as failure.
    if (res != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    out.resize(written);
    return out;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
    // Leading signature bytes win over the extension, so a PNG stored under another name is still
    // served as image/png.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("wOF2") || bytes.starts_with("wOFF")) return "application/font-woff";
    struct Ext {
        std::string_view ext, type;
    };
    static constexpr Ext kByExtension[] = {
        {".html", "text/html"}, {".css", "text/css"},   {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"}, {".woff2", "application/font-woff"},
        {".woff", "application/font-woff"}, {".ico", "image/x-icon"}, {".txt", "text/plain"},
    };
    for (const auto& e : kByExtension)
        if (ends_with(key, e.ext)) return std::string(e.type);
    return "application/octet-stream";
}

ServedAsset serve_asset(const AssetSet& assets, std::string_view request_path, std::string_view policy) {
    std::string_view raw = request_path;
    // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
    // name.
    if (auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) path = "index.html";
    if (path.starts_with('/')) path.erase(0, 1);
    const std::string key = "/" + path;

    ServedAsset out;
    // The order decides which file wins: "/help/" tries "/help", "/help.html", "/help/index.html"
    // and finally "/index.html", so an unknown path gets the start page with the default status.
    for (const std::string& attempt : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        const AssetRecord* r = assets.find(attempt);
        if (!r) {
            logging::debug(kLogTarget, "asset {} not found", attempt);
            continue;
        }
        auto bytes = brotli_decode(r->data);
        // A record that exists but does not decode ends the search, giving the 500 below instead
        // of a different page.
        if (!bytes) break;
        out.key = attempt;
        out.content_type = content_type_for(attempt, *bytes);
        out.body = std::move(*bytes);
        // The hashes belong to the file actually served, so the lookup uses attempt and not the
        // requested path.
        if (out.content_type == "text/html") out.csp = amend_policy(policy, assets.csp_hashes_for_page(attempt));
        return out;
    }
    out.status = 500;
    out.content_type = "text/plain";
    out.body = "the page is missing from the embedded assets";
    return out;
}

}  // namespace tamsu_app

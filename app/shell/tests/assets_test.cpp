/*
 * Tests how embedded files are found, decoded and served, and how the content security policy is
 * written and extended with hashes. Script and style names change with each build, so the tests
 * look them up through asset_key or read them from the page with entry_script. kPolicy is the base
 * text given to serve_asset, and the policy tests at the end work on fixed strings, without any
 * assets.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tamsu_app/assets.hpp"
#include "tamsu_app/csp.hpp"
#include "testing/log_lines.hpp"

namespace tamsu_app {
namespace {

std::string sha256_b64(const std::string& bytes) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    // 32 bytes encode to 44 characters, and EVP_EncodeBlock adds a terminating zero that its
    // returned length leaves out, so 64 is ample.
    unsigned char b[64];
    const int len = EVP_EncodeBlock(b, d, 32);
    return std::string(reinterpret_cast<char*>(b), static_cast<size_t>(len));
}

const std::string kPolicy = policy_text(kSchemeIpcOrigin, false);

// The name with its first character as a %XX escape, to show that requests are decoded.
std::string percent_escape_first(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Unsigned, because a negative char would shift to a negative index into hex. For example 'a'
    // is 0x61 and becomes %61.
    const auto c = static_cast<unsigned char>(name.at(0));
    return std::string{'%', hex[c >> 4], hex[c & 15]} + std::string(name.substr(1));
}

// The key of the first embedded file under /assets/ with this extension (the names carry build hashes).
std::string asset_key(const AssetSet& set, std::string_view ext) {
    // Takes the first match in table order; an empty result means there is none, so callers assert
    // on it before use.
    for (const auto& r : set.table)
        if (r.path.starts_with("/assets/") && r.path.ends_with(ext)) return std::string(r.path);
    return {};
}

TEST(Assets, FallbacksServeTheRightKey) {
    const AssetSet set = embedded_assets();
    const std::string js = asset_key(set, ".js");
    const std::string css = asset_key(set, ".css");
    ASSERT_FALSE(js.empty());
    ASSERT_FALSE(css.empty());
    // Skips the 8 characters of "/assets/", so only the file name is escaped and the slashes stay
    // as they are.
    const std::string css_escaped = "/assets/" + percent_escape_first(css.substr(8));
    // Unknown paths get the index page with status 200, even one that looks like a font file.
    // Names are case sensitive, so /Index.html also ends there by fallback. The query is dropped
    // before the lookup, and the escaped name must lead to the plain key.
    struct Case {
        std::string request;
        std::string key;
        std::string type;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/settings/", "/index.html", "text/html"},
        {"/fonts/missing.woff2", "/index.html", "text/html"},
        {"/Index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {js, js, "text/javascript"},
        {css_escaped, css, "text/css"},
        {"/tamsu-logo.png?x=1", "/tamsu-logo.png", "image/png"},
    };
    for (const auto& c : cases) {
        ServedAsset a = serve_asset(set, c.request, kPolicy);
        EXPECT_EQ(a.status, 200) << c.request;
        EXPECT_EQ(a.key, c.key) << c.request;
        EXPECT_EQ(a.content_type, c.type) << c.request;
        // Only HTML answers carry a policy.
        EXPECT_EQ(a.csp.has_value(), c.type == "text/html") << c.request;
    }
}

// Three misses are logged, for the path itself, with .html added and with /index.html added. The
// fourth key, the root index page, is found and leaves no line. The capture has to exist before
// the request is served.
TEST(Assets, TriesFourKeysInOrder) {
    testing_support::LogLines logs(logging::Level::Debug);
    serve_asset(embedded_assets(), "/settings", kPolicy);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"DEBUG tamsu_app::assets asset /settings not found",
                                                      "DEBUG tamsu_app::assets asset /settings.html not found",
                                                      "DEBUG tamsu_app::assets asset /settings/index.html not found"}));
}

// The page's module script, as index.html names it (the other scripts are chunks it imports).
std::string entry_script(const std::string& page) {
    // The search starts at the module marker, so an earlier src is passed over. If the marker is
    // missing, the outer search starts at npos and finds nothing either, which gives the empty
    // result below.
    const auto src = page.find("src=\"/assets/", page.find("type=\"module\""));
    if (src == std::string::npos) return {};
    // Skips the 5 characters of src=" so that the path begins at its slash.
    const auto start = src + 5;
    return page.substr(start, page.find('"', start) - start);
}

TEST(Assets, PolicyHoldsExactlyTheScriptsHash) {
    const AssetSet set = embedded_assets();
    ServedAsset page = serve_asset(set, "/", kPolicy);
    ServedAsset script = serve_asset(set, entry_script(page.body), kPolicy);
    ASSERT_EQ(script.status, 200);
    ASSERT_TRUE(page.csp);
    const std::string hash = "'sha256-" + sha256_b64(script.body) + "'";
    // 8 characters for the opening quote and sha256-, 44 of base64 and the closing quote.
    EXPECT_EQ(hash.size(), 53u);
    // The base policy has no script-src, so one is added at the end, starting from the 'self' of
    // default-src. The hash is taken over the decoded body, the bytes the browser receives.
    EXPECT_EQ(*page.csp, kPolicy + "; script-src 'self' " + hash);
    EXPECT_EQ(set.csp_hashes_for_page("/index.html").size(), 1u);
    EXPECT_EQ(set.csp_hashes_for_page("/other.html").size(), 1u);
}

TEST(Assets, DecodingIsStableAndExact) {
    const AssetSet set = embedded_assets();
    for (const auto& r : set.table) {
        auto a = set.lookup_asset(r.path);
        auto b = set.lookup_asset(r.path);
        ASSERT_TRUE(a) << r.path;
        EXPECT_EQ(*a, *b);
        EXPECT_FALSE(a->empty());
    }
    // lookup_asset takes exact keys only; the fallback to the index page belongs to serve_asset.
    EXPECT_FALSE(set.lookup_asset("/Index.html"));
    EXPECT_TRUE(set.lookup_asset("/index.html")->starts_with("<!doctype html>"));
}

TEST(Assets, DamagedStreamIsNotDecoded) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_decode(junk));
    const auto& r = embedded_assets().table[0];
    // Half a stream must give no result rather than the part decoded so far.
    EXPECT_FALSE(brotli_decode(r.data.first(r.data.size() / 2)));
}

// With no files at all the last fallback fails too, and only then is the answer an error instead
// of the index page.
TEST(Assets, MissingPageAnswers500) {
    AssetSet empty{};
    ServedAsset a = serve_asset(empty, "/", kPolicy);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.content_type, "text/plain");
}

// The first bytes count before the name: a .bin file with a PNG signature is image/png. Script and
// style text has no signature, so the extension decides, and with neither the type is
// application/octet-stream.
TEST(Assets, ContentTypeBySignatureThenExtension) {
    EXPECT_EQ(content_type_for("/a.bin", "\x89PNG\r\n\x1a\nrest"), "image/png");
    EXPECT_EQ(content_type_for("/f.woff2", "wOF2...."), "application/font-woff");
    EXPECT_EQ(content_type_for("/x.js", "export {}"), "text/javascript");
    EXPECT_EQ(content_type_for("/x.css", "body{}"), "text/css");
    EXPECT_EQ(content_type_for("/x", "??"), "application/octet-stream");
}

TEST(Csp, PolicyTexts) {
    EXPECT_EQ(policy_text(kSchemeIpcOrigin, false),
              "default-src 'self'; connect-src ipc: tamsu://localhost; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; font-src 'self'; media-src 'self' blob:; object-src 'none'; frame-src 'none'");
    // The flag adds the local development server to connect-src and leaves the other directives as
    // they were.
    EXPECT_EQ(policy_text(kSchemeIpcOrigin, true),
              "default-src 'self'; connect-src ipc: tamsu://localhost ws://localhost:5173 http://localhost:5173; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; "
              "object-src 'none'; frame-src 'none'");
}

TEST(Csp, AmendmentOnlyAddsSources) {
    const CspHash hashes[] = {{CspHashKind::Script, "'sha256-a'"}, {CspHashKind::Style, "'sha256-b'"}, {CspHashKind::Script, "'sha256-c'"}};
    // The style hash joins the style-src that is already there. There is no script-src, so a new
    // one copies the sources of default-src, 'self' and data:, and then takes both script hashes
    // in their given order.
    EXPECT_EQ(amend_policy("default-src 'self' data:; style-src 'self'", hashes),
              "default-src 'self' data:; style-src 'self' 'sha256-b'; script-src 'self' data: 'sha256-a' 'sha256-c'");
    // The span passes only the first hash. An existing script-src is extended as it stands and
    // takes nothing from default-src.
    EXPECT_EQ(amend_policy("default-src 'self'; script-src 'none'", std::span(hashes, 1)),
              "default-src 'self'; script-src 'none' 'sha256-a'");
    EXPECT_EQ(amend_policy(kPolicy, {}), kPolicy);
}

}  // namespace
}  // namespace tamsu_app

/*
 * Checks how an update manifest's text becomes an `UpdateInfo`: which version counts as newer,
 * which download address is accepted, and which malformed manifests are errors rather than missing
 * values. Most cases pass a manifest through `update_info_from_manifest`; the rule that weighs
 * release time against version and the version parser are also called directly, with fixed inputs
 * in place of the program's own version and build time.
 */
#include <gtest/gtest.h>

#include "app_core/commands/update/update_check.hpp"

using namespace app_core::commands::update;

namespace {

// A success maps to a fixed text, so an unexpected one shows up in the comparison instead of
// reading an error that is not there.
std::string detail_of(const std::expected<UpdateInfo, app_core::error::AppError>& r) {
    return r ? std::string("<ok>") : r.error().detail();
}

TEST(UpdateCheck, ManifestAddressUsesThisPlatform) {
    EXPECT_EQ(manifest_url("https://u.example/updates"), "https://u.example/updates/linux/latest.json");
}

TEST(UpdateCheck, VersionOnlyManifest) {
    auto info = update_info_from_manifest(R"({"version":"1.3.1"})");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (UpdateInfo{std::string(APP_VERSION), "1.3.1", true, "", std::nullopt}));
    // The literal 1.3.0 is the program's own version, so raising `APP_VERSION` means changing this
    // text and checking the table in the next test.
    EXPECT_EQ(to_json(*info).dump(),
              R"({"current":"1.3.0","latest":"1.3.1","update_available":true,"notes":"","url":null})");
}

TEST(UpdateCheck, VersionsCompareAsNumbersWithoutAReleaseTime) {
    const std::pair<const char*, bool> cases[] = {
        {"1.3.0", false}, {"1.2.10", false}, {"1.10.0", true}, {"2.0.0-beta", true}, {"1.3.0.7", false},
        {"V9.0.0", false}, {"1.4", true},     {"", false},
    };
    for (const auto& [version, available] : cases) {
        auto info = update_info_from_manifest(std::string(R"({"version":")") + version + R"("})");
        ASSERT_TRUE(info) << version;
        EXPECT_EQ(info->update_available, available) << version;
    }
}

TEST(UpdateCheck, AReleaseTimeDecidesAgainstTheBuildTime) {
    struct Case {
        std::optional<std::int64_t> released;
        const char* version;
        bool available;
    };
    // With both times known, a release no later than the build is refused whatever its version,
    // even 9.0.0. A later one is offered when its version differs from the current one, so 1.2.9
    // counts although it is lower. Without a time the numbers decide, and 1.2.9 loses to 1.3.0.
    const Case cases[] = {
        {1786703094, "9.0.0", false}, {1700000000, "9.0.0", false}, {1786703095, "1.3.0", false},
        {1786703095, "V1.3.0", true}, {1786703095, "1.2.9", true},  {std::nullopt, "1.2.9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_is_available(c.released, "1786703094", c.version, "1.3.0"), c.available) << c.version;
    EXPECT_TRUE(update_is_available(5, "not a number", "1.3.1", "1.3.0"));  // an unreadable build time counts as 0
}

TEST(UpdateCheck, AFractionalOrOutOfRangeReleaseTimeCountsAsAbsent) {
    // A fraction, a number above the signed 64-bit range and a quoted number. Each falls back to
    // comparing versions, where 1.2.0 is below the current one.
    for (const char* released : {"99999999999.5", "18446744073709551615", "\"99999999999\""}) {
        auto info = update_info_from_manifest(std::string(R"({"version":"1.2.0","released_at_unix":)") + released + "}");
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->update_available) << released;
    }
    // The same low version with a plain integer time is offered, so the cases above were refused
    // for the form of their time.
    auto later = update_info_from_manifest(R"({"version":"1.2.0","released_at_unix":99999999999})");
    EXPECT_TRUE(later->update_available);
}

TEST(UpdateCheck, TheAddressComesFromUrlOrTheFirstPlatformAndMustBeHttps) {
    // A text `url` wins. Otherwise the first platform by sorted key is taken: win-arm64 comes
    // before win-x64 although it is written second. If that first entry has no address, the next
    // one is not tried. The scheme check ignores case and keeps the text as written.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"("url":"https://dl.example/tamsu.deb","notes":"Fixes")", "https://dl.example/tamsu.deb"},
        {R"("platforms":{"win-x64":{"url":"https://x/x64"},"win-arm64":{"url":"https://x/arm"}})", "https://x/arm"},
        {R"("url":7,"platforms":{"linux-x64":{"url":"HTTPS://x/linux"}})", "HTTPS://x/linux"},
        {R"("platforms":{"a":"https://x/a","b":{"url":"https://x/b"}})", std::nullopt},
        {R"("platforms":{})", std::nullopt},
        {R"("url":"http://dl.example/tamsu.deb")", std::nullopt},
        {R"j("url":"javascript:alert(1)")j", std::nullopt},
        {R"("platforms":{"linux":{"url":"file:///etc/passwd"}})", std::nullopt},
    };
    for (const auto& [members, url] : cases) {
        auto info = update_info_from_manifest(std::string(R"({"version":"1.4.0",)") + members + "}");
        // An unusable address is no error: the update is still reported, without a link.
        ASSERT_TRUE(info) << members;
        EXPECT_EQ(info->url, url) << members;
    }
    EXPECT_EQ(update_info_from_manifest(R"({"version":"1.4.0","notes":"Fixes"})")->notes, "Fixes");
    EXPECT_EQ(update_info_from_manifest(R"({"version":"1.4.0","notes":["x"]})")->notes, "");
}

TEST(UpdateCheck, ManifestErrors) {
    // These bodies are valid JSON without a text `version`, and they share one message whether the
    // value is absent, a number or not in an object at all.
    for (const char* body : {R"({"notes":"x"})", R"({"version":140})", R"(["1.4.0"])", "null"})
        EXPECT_EQ(detail_of(update_info_from_manifest(body)), "update manifest missing `version`") << body;
    // Text that is not JSON fails differently. The parser's own words follow the prefix, so only
    // the start is compared.
    auto bad = update_info_from_manifest("<html>");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), app_core::error::ErrorKind::Provider);
    EXPECT_TRUE(bad.error().detail().starts_with("update manifest parse: ")) << bad.error().detail();
}

TEST(UpdateCheck, ParseVersion) {
    using V = std::array<std::uint32_t, 3>;
    // Missing parts and parts that are no number count as 0, so a leading V, minus or space costs
    // the first part, while a leading plus is accepted. 4294967295 is the largest value that fits
    // 32 bits; one more overflows and becomes 0.
    const std::pair<const char*, V> cases[] = {
        {"1.4.0", {1, 4, 0}},  {"1.4", {1, 4, 0}},          {"2.0.0-beta", {2, 0, 0}}, {"V1.4.0", {0, 4, 0}},
        {"1.3.0.7", {1, 3, 0}}, {"+1.+2.3", {1, 2, 3}},     {"-1.2.3", {0, 2, 3}},     {"4294967296.1", {0, 1, 0}},
        {" 1.2.3", {0, 2, 3}}, {"4294967295", {4294967295u, 0, 0}}, {"", {0, 0, 0}},
    };
    for (const auto& [text, v] : cases) EXPECT_EQ(parse_version(text), v) << text;
}

}  // namespace

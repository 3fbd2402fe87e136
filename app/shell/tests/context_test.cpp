/*
 * Checks the application context built from the embedded assets: its window settings, package
 * record, icon pixels and assets, and the version parser beside it. Each context test builds its
 * own context, through build_context_on_thread or generated_context, and asserts that it succeeded
 * before reading through it, so the tests share no state and run in any order. The expected values
 * are literals, so a new product version, window size or icon has to be entered here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tamsu_app/context.hpp"

namespace tamsu_app {
namespace {

TEST(Context, OneMainWindowAndEmptyPluginMap) {
    auto ctx = build_context_on_thread(embedded_assets());
    ASSERT_TRUE(ctx) << ctx.error();
    const auto& c = ctx->config;
    ASSERT_EQ(c.app.windows.size(), 1u);
    const auto& w = c.app.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Tamsu");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1100);
    EXPECT_EQ(w.height, 720);
    EXPECT_FALSE(w.x || w.y || w.center);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_TRUE(c.plugins.empty());
    EXPECT_EQ(c.product_name, "Tamsu");
    EXPECT_EQ(c.version, "1.3.0");
    EXPECT_NE(c.identifier.find("tamsu"), std::string::npos);
    EXPECT_FALSE(c.app.with_global_script_api);
}

TEST(Context, PackageInfoAndIcon) {
    auto ctx = generated_context(embedded_assets());
    ASSERT_TRUE(ctx);
    const auto& p = ctx->package_info;
    EXPECT_EQ(p.name, "Tamsu");
    EXPECT_EQ(p.version.major, 1u);
    EXPECT_EQ(p.version.minor, 3u);
    EXPECT_EQ(p.version.patch, 0u);
    EXPECT_TRUE(p.version.pre.empty() && p.version.build.empty());
    EXPECT_EQ(p.crate_name, "app-core");
    // 32 x 32 pixels at four bytes each make 4096; the pixel arithmetic in the icon test relies on
    // this size.
    EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
    EXPECT_EQ(ctx->config.bundle.icons.size(), 5u);
    EXPECT_EQ(ctx->config.build.dev_url.port, 5173);
    ASSERT_TRUE(ctx->assets);
    EXPECT_TRUE(ctx->assets->lookup_asset("/index.html"));
}

// The window icon is the brand mark drawn small: a gold tile with see-through rounded corners and
// ink strokes at its centre.
TEST(Context, WindowIconIsTheBrandMark) {
    auto ctx = generated_context(embedded_assets());
    ASSERT_TRUE(ctx);
    const auto& icon = ctx->default_window_icon;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    // Rows lie one after another, four bytes a pixel: (16, 12) starts at byte (12 * 32 + 16) * 4 =
    // 1600.
    auto px = [&](int x, int y) { return &icon.rgba[static_cast<size_t>((y * 32 + x) * 4)]; };
    // The three channel differences are added up and must stay below 24, and the pixel must be
    // nearly opaque, so blended edge pixels count as neither gold nor ink.
    auto near = [](const std::uint8_t* p, int r, int g, int b) { return std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 24 && p[3] > 240; };
    int gold = 0, ink = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            gold += near(px(x, y), 0xF2, 0xA9, 0x00);
            ink += near(px(x, y), 0x1A, 0x10, 0x15);
        }
    // More than 512 of the 1024 pixels must be gold.
    EXPECT_GT(gold, 32 * 32 / 2);
    EXPECT_GT(ink, 32);
    EXPECT_TRUE(near(px(16, 12), 0x1A, 0x10, 0x15)) << "the stem";
    // Only the alpha byte of the corners matters; their colour is left open.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
}

TEST(Context, SemverParsing) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"1.3.0", true}, {"0.0.1-rc.1+b5", true}, {"1.3", false}, {"01.2.3", false}, {"1.2.3.4", false}, {"a.b.c", false}};
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
    auto v = parse_semver("0.0.1-rc.1+b5");
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "b5");
}

}  // namespace
}  // namespace tamsu_app

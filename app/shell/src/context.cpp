// The compiled-in application context.
#include "tamsu_app/context.hpp"

#include <pthread.h>

#include <charconv>

#include "app_core/commands/update/update_check.hpp"
#include "window_icon.hpp"

namespace tamsu_app {
namespace {

WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Tamsu";
    w.width = 1100;
    w.height = 720;
    return w;
}

// Accepts plain decimal digits only: "0" passes, while "", "01", "+1" and "1x" do not. A value too
// large for 64 bits is refused through ec rather than wrapped.
std::optional<uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Cuts the suffixes off from the right, then reads three numbers. "1.2.3-rc.1+b5" gives build
// "b5", pre "rc.1" and the numbers 1, 2 and 3.
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    // The plus is handled before the dash because build text may itself hold a dash: "1.2.3+a-b"
    // has build "a-b" and no pre.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected("invalid version");
        auto n = number(text.substr(0, dot));
        if (!n) return std::unexpected("invalid version");
        *parts[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::expected<AppContext, std::string> generated_context(AssetSet assets) {
    AppContext ctx;
    ShellConfig& c = ctx.config;
    c.product_name = "Tamsu";
    c.version = std::string(app_core::commands::update::APP_VERSION);
    c.identifier = "app.tamsu.desktop";
    c.app.windows = {main_window()};
    c.app.security = make_security_policy();
    c.build.dev_url = DevServer{"http", std::string(kDevServerHost), kDevServerPort, "/"};
    c.build.frontend_dist = "../../apps/frontend/dist";
    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    c.bundle.license_file = "../../LICENSE";
    ctx.assets = std::make_unique<AssetSet>(assets);

    // The version text is parsed here, so a malformed one fails the whole context with an error.
    auto version = parse_semver(c.version);
    if (!version) return std::unexpected(version.error());
    ctx.package_info = PackageInfo{c.product_name, *version, "", "", "app-core"};

    auto catalog = build_permission_catalog();
    // Resolving reads the catalog, so it has to come before the catalog is moved into the
    // authority below.
    auto allowed = resolve_capability(catalog, window_capability());
    if (!allowed) return std::unexpected(allowed.error());
    ctx.authority = std::make_unique<RuntimeAuthority>(std::move(catalog), std::move(*allowed));
    ctx.default_window_icon = WindowIcon{WINDOW_ICON_RGBA};
    return ctx;
}

// Runs generated_context on a thread of its own with a larger, fixed stack and waits for it. job
// lives on this stack, which works because the join comes before the return.
std::expected<AppContext, std::string> build_context_on_thread(AssetSet assets) {
    struct Job {
        AssetSet assets;
        std::optional<std::expected<AppContext, std::string>> result;
    } job{assets, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8388608 bytes, the 8 MiB named in the error text below.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            pthread_setname_np(pthread_self(), "tamsu-context");
            j->result = generated_context(j->assets);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // Must return before the join: when creation fails there is no thread to join and job.result
    // is still empty.
    if (rc != 0) return std::unexpected("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace tamsu_app

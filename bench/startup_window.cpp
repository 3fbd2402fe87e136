// The program's start to its first drawn main page, and its idle cost, beside a bare WebKitGTK window
// in the same run and under one private X server. The bare window (this executable with --bare) shows
// the same embedded assets from the same scheme and counts as ready at the page's same mark (its report
// of the first render). Five alternating pairs, medians:
//   - `tamsu` on a fresh profile (machine-mode vault, MCP enabled, a workflow so the engine runs), from
//     exec to "main window ready" in its log; target: at most 1.3 times the bare window;
//   - the same with 1,000 finalized sessions in the profile (the start-up sweep running behind);
//   - idle, --idle-seconds (60) after ready: the process tree's PSS (the program with its web and
//     network processes; target at most 1.3 times the bare window's tree) and the tree's user plus
//     system time over the next --idle-seconds (target under 1 % of one core).
// Usage: bench_startup_window [--idle-seconds N] [--pairs N] (--pairs 0: the idle figures alone)
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/generated_library.hpp"
#include "support/medians.hpp"
#include "support/spawn_lists.hpp"
#include "tamsu_app/assets.hpp"
#include "tamsu_app/csp.hpp"
#include "testing/private_display.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench_support::Clock;
using nlohmann::json;

// ---- The bare window: one web view, the embedded assets under the same scheme, "ready" on stdout.

void finish(WebKitURISchemeRequest* request, int status, const std::string& type, const std::string& body, const std::optional<std::string>& csp) {
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

int bare_window() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    static const tamsu_app::AssetSet assets = tamsu_app::embedded_assets();
    static const std::string policy = tamsu_app::make_security_policy().production;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(
        context, "tamsu",
        [](WebKitURISchemeRequest* request, gpointer) {
            const std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
            if (path == "/shell/ready") {
                std::printf("ready\n");
                std::fflush(stdout);
                return finish(request, 200, "application/json", "null", std::nullopt);
            }
            if (path.starts_with("/ipc/")) return finish(request, 400, "application/json", "\"no back end\"", std::nullopt);
            const auto a = tamsu_app::serve_asset(assets, path, policy);
            finish(request, a.status, a.content_type, a.body, a.csp);
        },
        nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tamsu");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tamsu");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tamsu://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// ---- The runs.

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const std::vector<std::string> env = bench_support::environment_with(extra_env);
    std::vector<char*> cargv = bench_support::c_strings(argv), cenv = bench_support::c_strings(env);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Child c;
    if (posix_spawn(&c.pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    c.out = fds[0];
    return c;
}

void end(Child& c) {
    if (c.pid <= 0) return;
    kill(c.pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
            c.pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    if (c.out >= 0) close(c.out);
    c = {};
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool log_has(const fs::path& logs, std::string_view text) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(logs, ec); !ec && it != fs::end(it); it.increment(ec))
        if (read_all(it->path()).find(text) != std::string::npos) return true;
    return false;
}

// Polls (bounded) until READY holds; the milliseconds since T0, or -1.
double until(Clock::time_point t0, const std::function<bool()>& ready, std::chrono::seconds bound = std::chrono::seconds(120)) {
    while (Clock::now() - t0 < bound) {
        if (ready()) return bench_support::ms_since(t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

bool line_ready(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).find("ready") != std::string_view::npos;
}

struct Paths {
    std::string tamsu, dev, self;
};

std::string dev_out(const Paths& paths, const std::vector<std::string>& args, const std::string& input = "") {
    std::string cmd = "'" + paths.dev + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    testing_support::TempDir tmp;
    const auto in = tmp.path() / "in";
    std::ofstream(in) << input;
    cmd += " < '" + in.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
}

// The fresh profile the program starts on: every gate passed, a machine-mode vault, MCP on (with its
// token), one enabled workflow.
void prepare_profile(const Paths& paths, const fs::path& dir) {
    fs::create_directories(dir);
    const std::string p = dir.string();
    auto command = [&](const std::string& name, const json& args = json::object()) {
        return dev_out(paths, {"command", name, args.dump(), "--profile", p});
    };
    command("accept_eula");
    command("accept_consent");
    command("bootstrap_set", {{"profileDir", p}});
    auto settings = json::parse(command("read_settings"), nullptr, false);
    if (settings.is_object()) {
        settings["auto_update_check"] = false;
        command("write_settings", {{"settings", settings}});
    }
    command("init_vault_machine_mode");
    auto machine = json::parse(command("machine_settings"), nullptr, false);
    if (machine.is_object() && machine.contains("settings")) {
        machine["settings"]["mcp_enabled"] = true;
        machine["settings"]["mcp_port"] = 47000 + (getpid() % 1000);
        command("update_machine_settings", {{"settings", machine["settings"]}});
        // As the settings page turns it on: the apply makes the server's token and stores it in the
        // vault, so the program starts as on any later day, without sealing the vault anew first.
        command("mcp_apply");
    }
    // A workflow needs an action; an empty list is refused.
    const json action{{"type", "run_prompt"}, {"prompt_id", "summary"}};
    const std::string stored = dev_out(paths, {"workflow", "upsert", "--profile", p},
                                       json{{"id", ""}, {"name", "Bench"}, {"enabled", true}, {"trigger", "finalized"},
                                            {"condition", {{"type", "all"}, {"children", json::array()}}}, {"actions", json::array({action})},
                                            {"created_at_unix_seconds", 0}}
                                           .dump());
    if (!json::parse(stored, nullptr, false).contains("id")) std::fprintf(stderr, "the bench workflow was not stored: %s\n", stored.c_str());
}

struct Started {
    Child child;
    double ms = -1;
};

Started start_program(const Paths& paths, const fs::path& profile) {
    const auto t0 = Clock::now();
    Started s{spawn({paths.tamsu}, {"TAMSU_PROFILE_DIR=" + profile.string()})};
    s.ms = until(t0, [&] { return log_has(profile / "logs", "main window ready: "); });
    return s;
}

Started start_bare(const Paths& paths) {
    const auto t0 = Clock::now();
    Started s{spawn({paths.self, "--bare"}, {})};
    s.ms = until(t0, [&] { return line_ready(s.child.out); });
    return s;
}

// The process and its descendants.
std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(out[i]) + "/task", ec); !ec && it != fs::end(it); it.increment(ec)) {
            std::istringstream children(read_all(it->path() / "children"));
            for (pid_t c; children >> c;) out.push_back(c);
        }
    }
    return out;
}

// Each process of the tree with its name and PSS, read once: the totals and the breakdown by name
// ("tamsu 43, WebKitWebProcess 214": where the difference lies) come from the same reading.
struct ProcessPss {
    std::string name;
    double mb = 0;
};

std::vector<ProcessPss> tree_pss(pid_t root) {
    std::vector<ProcessPss> out;
    for (pid_t p : tree(root)) {
        const std::string proc = "/proc/" + std::to_string(p);
        ProcessPss figure{read_all(proc + "/comm")};
        while (!figure.name.empty() && figure.name.back() == '\n') figure.name.pop_back();
        std::istringstream in(read_all(proc + "/smaps_rollup"));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Pss:")) figure.mb = std::stod(line.substr(4)) / 1024.0;
        out.push_back(std::move(figure));
    }
    return out;
}

double tree_cpu_seconds(pid_t root) {
    double ticks = 0;
    for (pid_t p : tree(root)) {
        const std::string stat = read_all("/proc/" + std::to_string(p) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream f(stat.substr(close + 1));
        std::string v;
        for (int i = 3; i <= 15 && f >> v; ++i)
            if (i == 14 || i == 15) ticks += std::stod(v);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Idle {
    double pss_mb = 0, cpu_percent = 0;
    std::size_t processes = 0;
    std::string breakdown;
};

Idle idle(Started s, int seconds) {
    Idle r;
    if (s.ms < 0) return r;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto figures = tree_pss(s.child.pid);
    r.processes = figures.size();
    for (const auto& f : figures) {
        r.pss_mb += f.mb;
        char mb[32];
        std::snprintf(mb, sizeof mb, " %.0f", f.mb);
        r.breakdown += (r.breakdown.empty() ? "" : ", ") + f.name + mb;
    }
    const double cpu0 = tree_cpu_seconds(s.child.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    r.cpu_percent = 100.0 * (tree_cpu_seconds(s.child.pid) - cpu0) / (bench_support::ms_since(t0) / 1000.0);
    end(s.child);
    return r;
}

void pairs(const Paths& paths, const fs::path& template_profile, int count, const char* what) {
    std::vector<double> program, bare;
    for (int i = 0; i < count; ++i) {
        testing_support::TempDir run;
        const fs::path profile = run.path() / "profile";
        fs::copy(template_profile, profile, fs::copy_options::recursive);
        auto once_program = [&] {
            auto s = start_program(paths, profile);
            program.push_back(s.ms);
            end(s.child);
        };
        auto once_bare = [&] {
            auto s = start_bare(paths);
            bare.push_back(s.ms);
            end(s.child);
        };
        if (i % 2 == 0) once_program(), once_bare();
        else once_bare(), once_program();
    }
    const double p = bench_support::median(program), b = bench_support::median(bare);
    std::printf("%s: tamsu %.0f ms, bare window %.0f ms (medians of %d), ratio %.2f (target <= 1.3)\n", what, p, b, count, b > 0 ? p / b : 0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int idle_seconds = 60, count = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--bare") return bare_window();
        if (a == "--idle-seconds" && i + 1 < argc) idle_seconds = std::atoi(argv[++i]);
        else if (a == "--pairs" && i + 1 < argc) count = std::atoi(argv[++i]);
    }
    auto display = testing_support::PrivateDisplay::start();
    if (!display) {
        std::fprintf(stderr, "%s\n", display.error().c_str());
        return 1;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path build = self.parent_path().parent_path();
    Paths paths{(build / "app/shell/tamsu").string(), (build / "tools/tamsu-dev/tamsu-dev").string(), self.string()};

    testing_support::TempDir work;
    const fs::path fresh = work.path() / "fresh";
    prepare_profile(paths, fresh);
    if (count > 0) pairs(paths, fresh, count, "start, fresh profile");

    // The generated library, its sweep running behind the start.
    const fs::path big = work.path() / "library";
    if (count > 0) {
        fs::copy(bench_support::library().profile(), big, fs::copy_options::recursive);
        prepare_profile(paths, big);
        pairs(paths, big, count, "start, 1,000 finalized sessions");
    }

    testing_support::TempDir run;
    fs::copy(fresh, run.path() / "profile", fs::copy_options::recursive);
    const Idle p = idle(start_program(paths, run.path() / "profile"), idle_seconds);
    const Idle b = idle(start_bare(paths), idle_seconds);
    std::printf("idle %d s after ready: PSS tamsu %.0f MB in %zu processes, bare window %.0f MB in %zu, ratio %.2f (target <= 1.3)\n", idle_seconds,
                p.pss_mb, p.processes, b.pss_mb, b.processes, b.pss_mb > 0 ? p.pss_mb / b.pss_mb : 0);
    std::printf("  PSS by process (MB): tamsu's tree %s; bare window's tree %s\n", p.breakdown.c_str(), b.breakdown.c_str());
    std::printf("idle CPU over the next %d s: tamsu %.2f %% of one core (target < 1 %%), bare window %.2f %%\n", idle_seconds, p.cpu_percent, b.cpu_percent);
    return 0;
}

// The peak memory of request bodies in flight on both loopback servers, each run as the program runs it
// (`tamsu-dev ui serve` for the bridge, `tamsu-dev mcp serve` for the MCP server) and measured from
// outside: the server's resident peak is reset once it has served a warm-up body, then many clients
// each send one large body at once, as fast as the loopback takes it, chunked (in chunks of 16 KiB or
// of 1 MiB) or with a Content-Length; a client stops sending once answered (or, `stops` 0, sends its
// whole body before it reads), and a body refused for the cap (503) is sent again 100 ms later, for
// 30 s at most, until it is answered otherwise. The bridge gets 64 bodies of 16 MiB (its cap on the bodies in flight: 64 MiB),
// the MCP server 300 of 2 MiB (its cap: 32 MiB). `peak_mib` is the server's peak less its resident
// size before the load; target: at most twice the cap. `answered_S` counts the bodies whose last
// answer had status S (0: none), `retried` the answers 503 before them.
//   build/bench/bench_bodies_in_flight [TAMSU_DEV=another tamsu-dev]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/spawn_lists.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "testing/drip_clients.hpp"
#include "testing/loopback_ports.hpp"


namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kPassphrase = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";

// The build's tamsu-dev, or TAMSU_DEV.
fs::path tamsu_dev() {
    if (const char* given = std::getenv("TAMSU_DEV")) return given;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools/tamsu-dev/tamsu-dev";
}

// A tamsu-dev run with its standard input and output on pipes and its standard error thrown away.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const std::vector<std::string> env = bench_support::environment_with(extra_env);
        std::vector<char*> cargv = bench_support::c_strings(argv), cenv = bench_support::c_strings(env);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // The program's exit waits for its background work; a wedged one is not waited for.
            for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::kill(pid_, 0) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void write_input(const std::string& text) {
        (void)!::write(in_, text.data(), text.size());
        ::close(std::exchange(in_, -1));
    }
    // Its first line of output that is a JSON object; "" when it ended first.
    std::string line() {
        for (;;) {
            std::string s;
            char ch;
            bool more = false;
            while ((more = ::read(out_, &ch, 1) == 1) && ch != '\n') s += ch;
            if (s.starts_with('{') || !more) return s;
        }
    }
    // Waits for its end; its exit status.
    int wait() {
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// A field of /proc/PID/status in KiB.
double status_kib(pid_t pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
    return 0;
}

// Sets the process's resident peak back to its resident size now.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct Target {
    std::uint16_t port = 0;
    std::string path;
    std::string auth;  // the Authorization field's value
};

// How a client sends its body: chunked or with a Content-Length, PIECE bytes at a time (one chunk
// each), stopping once answered or sending it all before it reads.
struct Sending {
    bool chunked = true;
    std::size_t piece = kMiB;
    bool stops_when_answered = true;
};

// One client: a connection, a body of BYTES sent as asked, the answer's status (0 for none).
int send_body(const Target& t, std::size_t bytes, const Sending& how, const std::string& prefix, const std::string& suffix) {
    const bool chunked = how.chunked;
    const std::size_t piece_size = how.piece;
    const int fd = testing_support::connect_to_loopback(t.port);
    if (fd < 0) return 0;
    timeval limit{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // A client stops sending once it has an answer: a refusal comes before the body is whole.
    const auto answered = [&] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    };
    const auto send_all = [&](std::string_view s) {
        for (std::size_t sent = 0; sent < s.size();) {
            const ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::string head = "POST " + t.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(t.port) + "\r\nAuthorization: " + t.auth +
                       "\r\nContent-Type: application/json\r\nConnection: close\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(bytes) + "\r\n\r\n";
    // The body is a JSON object with one long string: PREFIX, padding, SUFFIX, sent from one buffer
    // shared by every client.
    static const std::string pad(kMiB, 'x');
    bool ok = send_all(head);
    for (std::size_t sent = 0; ok && sent < bytes && !(how.stops_when_answered && answered());) {
        std::string_view piece(pad.data(), std::min(piece_size, bytes - sent));
        std::string first, last;
        if (sent == 0) {
            first = prefix;
            piece.remove_prefix(prefix.size());
        }
        if (sent + piece_size >= bytes) {
            last = suffix;
            piece.remove_suffix(suffix.size());
        }
        const std::size_t size = first.size() + piece.size() + last.size();
        if (chunked) {
            char line[32];
            ok = send_all(std::string_view(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%zx\r\n", size))));
        }
        ok = ok && send_all(first) && send_all(piece) && send_all(last) && (!chunked || send_all("\r\n"));
        sent += size;
    }
    if (ok && chunked) send_all("0\r\n\r\n");
    std::string in;
    char buf[4096];
    ssize_t n;
    while (in.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return in.starts_with("HTTP/1.1 ") && in.size() >= 12 ? std::stoi(in.substr(9, 3)) : 0;
}

// COUNT clients at once, each with one body; the server's peak above its resident size before them.
void measure(benchmark::State& state, pid_t server, const Target& t, std::size_t count, std::size_t bytes, std::size_t cap,
             const std::string& prefix, const std::string& suffix) {
    const Sending how{state.range(0) != 0, static_cast<std::size_t>(state.range(1)) * 1024, state.range(2) != 0};
    for (auto _ : state) {
        // Warm-up: the first large body brings in what the server keeps for the next ones.
        send_body(t, bytes, how, prefix, suffix);
        reset_peak(server);
        const double before = status_kib(server, "VmRSS");
        std::mutex mutex;
        std::map<int, int> answers;
        int retried = 0;
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < count; ++i)
            clients.emplace_back([&] {
                // A body refused for the cap is sent again, as a client told to retry would, for 30 s.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                int status = 0;
                while ((status = send_body(t, bytes, how, prefix, suffix)) == 503 && std::chrono::steady_clock::now() < until) {
                    {
                        std::lock_guard lock(mutex);
                        ++retried;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                std::lock_guard lock(mutex);
                ++answers[status];
            });
        for (auto& c : clients) c.join();
        const double peak = status_kib(server, "VmHWM");
        state.counters["peak_mib"] = (peak - before) / 1024.0;
        state.counters["cap_mib"] = static_cast<double>(cap) / kMiB;
        state.counters["rss_before_mib"] = before / 1024.0;
        state.counters["retried"] = retried;
        std::string label = (how.chunked ? "chunked in pieces of " : "with a length, sent in pieces of ") + std::to_string(how.piece / 1024) +
                            (how.stops_when_answered ? " KiB;" : " KiB, all sent before the answer is read;");
        for (const auto& [status, n] : answers) {
            state.counters["answered_" + std::to_string(status)] = n;
            label += " " + std::to_string(n) + "x" + std::to_string(status);
        }
        state.SetLabel(label);
    }
    if (state.counters["peak_mib"] > 2.0 * static_cast<double>(cap) / kMiB)
        bench_support::miss_target(state, "the peak is more than twice the cap on the bodies in flight");
}

// Chunked in small and in large chunks, with a length, and chunked by clients that read only at the end.
void each_sending(benchmark::internal::Benchmark* b) {
    b->ArgNames({"chunked", "piece_kib", "stops"})->Args({1, 16, 1})->Args({1, 1024, 1})->Args({0, 1024, 1})->Args({1, 1024, 0});
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

std::vector<std::string> isolated_env(const fs::path& root) {
    return {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(), "TAMSU_PROFILE_DIR=",
            std::string("TAMSU_VAULT_PASSPHRASE=") + kPassphrase};
}

void BM_BridgeBodies(benchmark::State& state) {
    const fs::path root = bench_support::scratch_dir("bodies_in_flight") / "bridge";
    fs::create_directories(root);
    // No profile: every command is unknown, so what is measured is the body's way to the command.
    Child server({tamsu_dev().string(), "ui", "serve"}, isolated_env(root));
    const json started = json::parse(server.line(), nullptr, false);
    if (!started.is_object()) return state.SkipWithError("ui serve did not start");
    const std::string url = started["url"];
    const auto port_at = url.find(':', 7) + 1;
    const Target t{static_cast<std::uint16_t>(std::stoi(url.substr(port_at))), "/ipc/no_such_command",
                   "Bearer " + started["token"].get<std::string>()};
    measure(state, server.pid(), t, 64, 16 * kMiB, 64 * kMiB, R"({"text":")", R"("})");
}
BENCHMARK(BM_BridgeBodies)->Apply(each_sending);

void BM_McpBodies(benchmark::State& state) {
    static int run = 0;
    const fs::path root = bench_support::scratch_dir("bodies_in_flight") / ("mcp" + std::to_string(++run));
    const fs::path profile = root / "profile";
    fs::create_directories(profile);
    const auto env = isolated_env(root);
    const std::uint16_t port = testing_support::unused_fixed_port();
    {
        Child save({tamsu_dev().string(), "settings", "machine-save", "--profile", profile.string()}, env);
        save.write_input(json{{"mcp_enabled", true}, {"mcp_port", port}, {"mcp_allow_write", false}}.dump());
        if (save.wait() != 0) return state.SkipWithError("the settings could not be saved");
        Child init({tamsu_dev().string(), "vault", "init", "--profile", profile.string()}, env);
        if (init.wait() != 0) return state.SkipWithError("the vault could not be made");
    }
    Child server({tamsu_dev().string(), "mcp", "serve", "--profile", profile.string(), "--wait"}, env);
    const json status = json::parse(server.line(), nullptr, false);
    if (!status.is_object() || !status.contains("token")) return state.SkipWithError("mcp serve did not start");
    const Target t{port, "/mcp", "Bearer " + status["token"].get<std::string>()};
    measure(state, server.pid(), t, 300, 2 * kMiB, 32 * kMiB, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")", R"("}})");
}
BENCHMARK(BM_McpBodies)->Apply(each_sending);

}  // namespace

TAMSU_BENCHMARK_MAIN();

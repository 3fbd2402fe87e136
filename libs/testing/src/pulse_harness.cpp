/*
 * Runs a private PulseAudio daemon and drives it through command line clients. PulseHarness::start
 * creates the harness, and launch spawns the daemon and waits until its socket takes connections;
 * pactl, paplay and the methods built on them depend on that. client_env ties these clients to the
 * daemon by pointing their home, runtime folder and server at the harness. Short commands go
 * through run_program, which captures their output and reaps them, while the daemon and the
 * players keep running, tracked in pid_ and feeders_ until they are stopped.
 */
#include "testing/pulse_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Variables that could point a child at another server or session.
bool inherited_var_is_excluded(std::string_view entry) {
    // A name ending in "=" matches one variable exactly, while "PULSE_" drops the whole family,
    // PULSE_SERVER and PULSE_SINK among them.
    for (std::string_view name : {"HOME=", "XDG_RUNTIME_DIR=", "PULSE_", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="})
        if (entry.starts_with(name)) return true;
    return false;
}

// The extras come after the filtered entries, so the HOME and PULSE_SERVER of client_env have no
// inherited twin. Names outside the filter are not deduplicated.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!inherited_var_is_excluded(*e)) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until exec has used them. The closing null is what exec takes as the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The receiver has to reap pid and, when capturing, close both descriptors.
struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;  // read ends when capturing, else -1
    int err_fd = -1;
};

// fork + exec. The child dies with the parent thread (PR_SET_DEATHSIG) so a crashed test leaves nothing
// behind. Without capture, both output streams go to `log_path` (or /dev/null).
std::expected<Spawned, std::string> spawn(std::vector<std::string> argv, std::vector<std::string> env, bool capture,
                                          const std::filesystem::path& log_path = {}) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (capture && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    int log_fd = -1;
    if (!capture) {
        std::string path = log_path.empty() ? "/dev/null" : log_path.string();
        // Appending keeps earlier output: a restarted daemon continues the same log, and several
        // players can share one.
        log_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
    }
    // Both arrays are built before the fork, because a child forked from a threaded process may
    // not allocate memory safely before exec.
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the parent died before prctl took effect, no signal would ever arrive. The changed
        // parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        // dup2 leaves descriptors 0 to 2 open across exec, while the pipe and log originals close
        // through O_CLOEXEC.
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(capture ? out[1] : log_fd, 1);
        ::dup2(capture ? err[1] : log_fd, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // A failed exec is not visible here; it shows up later as exit code 127.
    Spawned s{pid, -1, -1};
    // The parent must give up its copies of the write ends, or reading would never reach end of
    // file.
    if (capture) {
        ::close(out[1]);
        ::close(err[1]);
        s.out_fd = out[0];
        s.err_fd = err[0];
    } else {
        ::close(log_fd);
    }
    return s;
}

// Waits for the child until the deadline; -1 when it is still running.
int wait_until(pid_t pid, Clock::time_point deadline) {
    // The child is checked before the clock, so even an expired deadline gets one look. Any result
    // other than -1 means there is nothing left to reap, and the pid must not be signalled again.
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Death by signal maps above 128, so SIGKILL, number 9, gives 137.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return 255;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

// A socket file alone proves nothing; a successful connect shows that the daemon is listening.
bool socket_accepts(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed struct and the reduced length keep the path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// Reads both pipes together, so a child that fills one while the other is idle cannot block. One
// deadline covers reading and exit. Success returns standard output untrimmed; a nonzero exit
// returns an error carrying the child's standard error.
std::expected<std::string, std::string> run_program(const std::vector<std::string>& argv,
                                                    const std::vector<std::string>& extra_env,
                                                    std::chrono::milliseconds timeout) {
    auto child = spawn(argv, child_environment(extra_env), true);
    if (!child) return std::unexpected(child.error());
    std::string out, err;
    auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{child->out_fd, POLLIN, 0}, {child->err_fd, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && Clock::now() < deadline) {
        // Less than a millisecond rounds down to 0, which would make poll return at once and the
        // loop spin, hence the minimum of 1.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(fds, 2, static_cast<int>(std::max<long>(left, 1))) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents; the read below then returns 0 and closes that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished slot drops out while the
                // other is still served.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Closed pipes do not prove that the child has exited, so it still gets the rest of the time.
    int code = wait_until(child->pid, deadline);
    if (code < 0) {
        ::kill(child->pid, SIGKILL);
        ::waitpid(child->pid, nullptr, 0);
        return std::unexpected(argv[0] + " timed out");
    }
    if (code != 0) return std::unexpected(argv[0] + " exited with " + std::to_string(code) + ": " + trimmed(err));
    return out;
}

std::expected<std::unique_ptr<PulseHarness>, std::string> PulseHarness::start() {
    std::unique_ptr<PulseHarness> h;
    try {
        h.reset(new PulseHarness());
    } catch (const std::exception& e) {
        return std::unexpected(std::string("harness folder: ") + e.what());
    }
    // When launch fails, h goes out of scope and its destructor stops whatever was started.
    if (auto launched = h->launch(); !launched) return std::unexpected(launched.error());
    return h;
}

// The folder and socket path stay the same, so server() remains valid. Modules loaded at run time
// are gone and the players are stopped.
std::expected<void, std::string> PulseHarness::restart() {
    stop();
    return launch();
}

std::expected<void, std::string> PulseHarness::launch() {
    auto socket = dir() / "native";
    // With -n the daemon skips its default script, so this one module is all it loads at start.
    auto script = dir_.write("daemon.pa", "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                              socket.string() + "\n");
    auto child = spawn({"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--log-target=stderr"},
                       child_environment(client_env()), false, dir() / "daemon.log");
    if (!child) return std::unexpected("start pulseaudio: " + child.error());
    pid_ = child->pid;

    auto deadline = Clock::now() + 10s;
    while (!socket_accepts(socket)) {
        int status = 0;
        // Noticing an early exit here avoids waiting out the full 10 s. pid_ is reset because the
        // child is already reaped and stop must not signal a pid that may be reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return std::unexpected("pulseaudio exited at start: " + daemon_log());
        }
        // pid_ stays set on this path, so stop can still end the slow daemon.
        if (Clock::now() >= deadline) return std::unexpected("pulseaudio did not open its socket within 10 s");
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

PulseHarness::~PulseHarness() { stop(); }

std::string PulseHarness::server() const { return "unix:" + (dir() / "native").string(); }

std::vector<std::string> PulseHarness::client_env() const {
    return {"HOME=" + dir().string(), "XDG_RUNTIME_DIR=" + dir().string(), "PULSE_SERVER=" + server()};
}

std::string PulseHarness::daemon_log() const { return read_file(dir() / "daemon.log"); }

void PulseHarness::stop_child(pid_t pid, std::chrono::milliseconds grace) {
    // kill treats 0 as the caller's process group and -1 as every process it may signal, so
    // neither may get past this point.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (wait_until(pid, Clock::now() + grace) < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Players end before the server they are connected to. Clearing the list and pid_ makes a second
// call harmless, as when the destructor follows a restart that failed.
void PulseHarness::stop() {
    for (pid_t f : feeders_) stop_child(f, 1s);
    feeders_.clear();
    stop_child(pid_, 3s);
    pid_ = -1;
}

std::expected<std::string, std::string> PulseHarness::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, client_env());
}

std::expected<std::uint32_t, std::string> PulseHarness::load_module(std::string_view name,
                                                                    std::string_view args) const {
    auto out = pactl({"load-module", std::string(name), std::string(args)});
    if (!out) return std::unexpected(out.error());
    try {
        // stoul stops at the trailing newline, so "23\n" becomes 23; an answer without a leading
        // number throws.
        return static_cast<std::uint32_t>(std::stoul(*out));
    } catch (const std::exception&) {
        return std::unexpected("load-module " + std::string(name) + ": unexpected answer " + *out);
    }
}

std::expected<void, std::string> PulseHarness::unload_module(std::uint32_t index) const {
    auto out = pactl({"unload-module", std::to_string(index)});
    if (!out) return std::unexpected(out.error());
    return {};
}

std::expected<std::uint32_t, std::string> PulseHarness::load_null_sink(std::string_view name,
                                                                       std::string_view description,
                                                                       std::string_view properties) const {
    // The quotes are for PulseAudio's own parser, as no shell is involved: the single quotes hold
    // the property list together, the double quotes the description. Nothing is escaped, so the
    // arguments must not contain such quotes themselves.
    std::string args = "sink_name=" + std::string(name) + " sink_properties='device.description=\"" +
                       std::string(description) + "\" " + std::string(properties) + "'";
    return load_module("module-null-sink", args);
}

// Builds a chain from file to source. For the name "desk", paplay plays into the null sink
// "desk_feed", and the source "desk" is remapped from "desk_feed.monitor". Each failure undoes the
// steps before it and returns the original error.
std::expected<VirtualMic, std::string> PulseHarness::load_virtual_mic(std::string_view name,
                                                                      std::string_view description,
                                                                      const std::filesystem::path& wav) {
    VirtualMic mic;
    mic.source_name = std::string(name);
    mic.feed_sink = std::string(name) + "_feed";
    auto feed = load_null_sink(mic.feed_sink, std::string(description) + " feed");
    if (!feed) return std::unexpected(feed.error());
    mic.feed_module = *feed;
    auto source = load_module("module-remap-source", "master=" + mic.feed_sink + ".monitor source_name=" +
                                                         mic.source_name + " source_properties='device.description=\"" +
                                                         std::string(description) + "\"'");
    if (!source) {
        (void)unload_module(mic.feed_module);
        return std::unexpected(source.error());
    }
    mic.source_module = *source;
    auto player = play_into_sink(mic.feed_sink, wav);
    if (!player) {
        (void)unload_virtual_mic(mic);
        return std::unexpected(player.error());
    }
    mic.feeder = *player;
    return mic;
}

// Returns once the process is forked, possibly before its stream exists on the server; pin_player
// polls for that reason. The pid goes into feeders_ so that stop can end a player nobody unloads.
std::expected<pid_t, std::string> PulseHarness::play_into_sink(std::string_view sink, const std::filesystem::path& wav) {
    auto player = spawn({"paplay", "--device=" + std::string(sink), wav.string()}, child_environment(client_env()), false,
                        dir() / "feeders.log");
    if (!player) return std::unexpected("start paplay: " + player.error());
    feeders_.push_back(player->pid);
    return player->pid;
}

std::expected<void, std::string> PulseHarness::unload_virtual_mic(const VirtualMic& mic) {
    if (mic.feeder > 0) {
        stop_child(mic.feeder, 1s);
        // The pid is reaped by now and may be reused, so stop must not find it in the list.
        std::erase(feeders_, mic.feeder);
    }
    // Both unloads run before either result is checked, so a failure of the first does not leave
    // the second module loaded. The source goes first because it reads from the feed's monitor.
    auto source = unload_module(mic.source_module);
    auto feed = unload_module(mic.feed_module);
    if (!source) return source;
    return feed;
}

std::expected<void, std::string> PulseHarness::pin_player(pid_t player, std::string_view sink,
                                                          std::string_view via_sink) const {
    // The closing quote matters: without it, player 12 would also match process 123.
    const std::string marker = "application.process.id = \"" + std::to_string(player) + "\"";
    const auto deadline = Clock::now() + 5s;
    for (;;) {
        auto listing = pactl({"list", "sink-inputs"});
        if (!listing) return std::unexpected(listing.error());
        if (auto at = listing->find(marker); at != std::string::npos) {
            // The process id is listed among the properties below its stream's header, so the
            // nearest header before the match belongs to the same stream.
            auto header = listing->rfind("Sink Input #", at);
            if (header == std::string::npos) return std::unexpected("pin_player: unexpected listing");
            // 12 is the length of "Sink Input #"; stoul then stops at the first character that is
            // not a digit.
            const std::string index = std::to_string(std::stoul(listing->substr(header + 12)));
            // The order counts: the stream passes through via_sink and ends on sink, so it is
            // really moved even if it was on sink already.
            for (std::string_view target : {via_sink, sink})
                if (auto moved = pactl({"move-sink-input", index, std::string(target)}); !moved)
                    return std::unexpected(moved.error());
            return {};
        }
        if (Clock::now() >= deadline) return std::unexpected("pin_player: no stream of player " + std::to_string(player));
        std::this_thread::sleep_for(50ms);
    }
}

std::expected<void, std::string> PulseHarness::set_default_sink(std::string_view name) const {
    auto out = pactl({"set-default-sink", std::string(name)});
    if (!out) return std::unexpected(out.error());
    return {};
}

std::expected<void, std::string> PulseHarness::settle_sink(std::string_view sink, std::chrono::milliseconds ahead,
                                                           std::chrono::milliseconds within) const {
    const auto deadline = Clock::now() + within;
    // The newline makes the match exact at its end, so "desk" does not find "desk_feed".
    const std::string name = "Name: " + std::string(sink) + "\n";
    for (;;) {
        auto listing = pactl({"list", "sinks"});
        if (!listing) return std::unexpected(listing.error());
        // "Latency: <n> usec, configured <m> usec" follows the sink's name within its own block.
        const auto at = listing->find(name);
        if (at == std::string::npos) return std::unexpected("no sink " + std::string(sink));
        const auto latency = listing->find("Latency: ", at);
        // The next name bounds the search; otherwise a sink without a latency line would be given
        // the latency of a later one.
        const auto next = listing->find("Name: ", at + name.size());
        if (latency == std::string::npos || (next != std::string::npos && latency > next))
            return std::unexpected("no latency for sink " + std::string(sink));
        const long long usec = std::atoll(listing->c_str() + latency + 9);
        // The comparison is strict: with ahead at 50 ms, 49999 usec counts as settled and 50000
        // does not.
        if (usec < std::chrono::duration_cast<std::chrono::microseconds>(ahead).count()) return {};
        if (Clock::now() >= deadline) return std::unexpected("sink " + std::string(sink) + " still " + std::to_string(usec / 1000) + " ms ahead");
        std::this_thread::sleep_for(20ms);  // the polling step of the sink's state
    }
}

std::expected<void, std::string> PulseHarness::set_default_source(std::string_view name) const {
    auto out = pactl({"set-default-source", std::string(name)});
    if (!out) return std::unexpected(out.error());
    return {};
}

std::expected<std::filesystem::path, std::string> PulseHarness::make_tone_wav(std::string_view file_name,
                                                                             double frequency_hz, double seconds,
                                                                             int sample_rate) const {
    auto path = dir() / file_name;
    // -n stands for no input file, so the synth effect alone produces the signal: mono, 16 bits,
    // at half amplitude.
    auto out = run_program({"sox", "-n", "-r", std::to_string(sample_rate), "-c", "1", "-b", "16", path.string(),
                            "synth", std::to_string(seconds), "sine", std::to_string(frequency_hz), "vol", "0.5"});
    if (!out) return std::unexpected(out.error());
    return path;
}

std::expected<std::filesystem::path, std::string> PulseHarness::make_speech_wav(std::string_view file_name,
                                                                               std::string_view text) const {
    auto path = dir() / file_name;
    // The text travels as a single argument without a shell, so spaces and quotes in it need no
    // escaping.
    auto out = run_program({"espeak-ng", "-w", path.string(), std::string(text)});
    if (!out) return std::unexpected(out.error());
    return path;
}

}  // namespace testing_support

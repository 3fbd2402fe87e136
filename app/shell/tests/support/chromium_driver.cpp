/*
 * Drives a headless Chromium for tests by talking WebDriver over HTTP to a chromedriver process it
 * starts itself. start() spawns the process, reads the chosen port from its output, opens a
 * browser session and sets the script timeout. After that navigate(), run() and run_async() are
 * thin requests through call(), all using the stored port and session id. The destructor ends the
 * session and then the process. Failures come back as text in std::expected.
 */
#include "support/chromium_driver.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

extern char** environ;

namespace tamsu_app::test {
namespace {

using json = nlohmann::json;

// chromedriver prints the port it chose; read its output until then (bounded).
std::expected<int, std::string> read_port(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The full stop matters: a read may end in the middle of the number.
    static const std::regex port_re(R"(started successfully on port (\d+)\.)");
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polling a second at a time lets the loop look at the deadline even when chromedriver
        // stays silent. A timeout or an interrupted poll just goes round again.
        if (poll(&p, 1, 1000) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        // End of file means the process has closed its output. The text gathered so far goes into
        // the error because start() searches it to decide on a retry.
        if (n <= 0) return std::unexpected("chromedriver ended: " + text);
        text.append(buf, static_cast<size_t>(n));
        std::smatch m;
        if (std::regex_search(text, m, port_re)) return std::stoi(m[1].str());
    }
    return std::unexpected("chromedriver did not report its port: " + text);
}

// Starts chromedriver on a port of its choosing; answers its process and port.
std::expected<std::pair<pid_t, int>, std::string> spawn_chromedriver() {
    int out[2];
    // O_CLOEXEC keeps both pipe ends from leaking into child processes. The copy that adddup2
    // makes on descriptor 1 does not carry the flag, so chromedriver keeps it as its standard
    // output.
    if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string port_arg = "--port=0";
    char* argv[] = {const_cast<char*>("/usr/bin/chromedriver"), port_arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its write end, or read_port() would not see end of file when
    // chromedriver exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return std::unexpected("cannot start chromedriver");
    }
    auto port = read_port(out[0]);
    close(out[0]);
    if (!port) {
        kill(pid, SIGTERM);
        // Reaps the child after the signal so that no zombie process is left behind.
        waitpid(pid, nullptr, 0);
        return std::unexpected(port.error());
    }
    return std::pair{pid, *port};
}

}  // namespace

std::expected<std::unique_ptr<ChromiumDriver>, std::string> ChromiumDriver::start() {
    std::unique_ptr<ChromiumDriver> d(new ChromiumDriver());
    // chromedriver picks its port before binding it, so two starting at once can pick the same one;
    // the loser exits saying so, and a fresh start picks again.
    auto started = spawn_chromedriver();
    // At most five starts in all, and only for this one message. Any other failure is returned at
    // once.
    for (int attempt = 1; attempt < 5 && !started && started.error().find("port not available") != std::string::npos; ++attempt)
        started = spawn_chromedriver();
    if (!started) return std::unexpected(started.error());
    // From here on the object owns the process, so each early return below stops it through the
    // destructor.
    d->pid_ = started->first;
    d->port_ = started->second;
    json args = json::array({"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync", "--user-data-dir=" + d->profile_.path().string()});
    json caps = {{"capabilities",
                  {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
    auto s = d->call("POST", "/session", caps);
    if (!s) return std::unexpected(s.error());
    d->session_ = (*s)["sessionId"].get<std::string>();
    // Scripts get 20 seconds, well under the 60 second read timeout in call(), so a script that
    // does not finish comes back as a WebDriver error and not as a broken request.
    if (auto t = d->call("POST", "/session/" + d->session_ + "/timeouts", {{"script", 20000}}); !t) return std::unexpected(t.error());
    return d;
}

ChromiumDriver::~ChromiumDriver() {
    // The session is deleted while chromedriver still runs to serve the request. session_ is empty
    // if start() failed before a session existed, and a failed delete is ignored because a
    // destructor cannot report it.
    if (!session_.empty()) (void)call("DELETE", "/session/" + session_, nullptr);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::expected<json, std::string> ChromiumDriver::call(const std::string& method, const std::string& path, const json& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    // Only DELETE is told apart, and its body is ignored. Any other method name is sent as a POST
    // with the JSON body.
    httplib::Result r = method == "DELETE" ? c.Delete(path.c_str())
                                           : c.Post(path.c_str(), body.dump(), "application/json");
    if (!r) return std::unexpected("webdriver request failed: " + httplib::to_string(r.error()));
    // Parsing without exceptions gives a discarded value for a body that is not JSON, which is
    // then reported with its raw text.
    auto answer = json::parse(r->body, nullptr, false);
    if (answer.is_discarded()) return std::unexpected("webdriver answered: " + r->body);
    if (r->status != 200) return std::unexpected("webdriver error: " + answer.dump());
    return answer["value"];
}

std::expected<void, std::string> ChromiumDriver::navigate(const std::string& url) {
    auto r = call("POST", "/session/" + session_ + "/url", {{"url", url}});
    if (!r) return std::unexpected(r.error());
    return {};
}

// WebDriver runs the text as a function body, so the script needs a return statement to hand back
// a value.
std::expected<json, std::string> ChromiumDriver::run(const std::string& script) {
    return call("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", json::array()}});
}

// WebDriver passes its callback as the last argument. The added first line names it done, and the
// script must call done(value) before the script timeout.
std::expected<json, std::string> ChromiumDriver::run_async(const std::string& script) {
    return call("POST", "/session/" + session_ + "/execute/async",
                {{"script", "const done = arguments[arguments.length - 1];\n" + script}, {"args", json::array()}});
}

}  // namespace tamsu_app::test

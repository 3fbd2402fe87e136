#pragma once
// Debian's Chromium, headless, driven through chromedriver's WebDriver endpoint on 127.0.0.1.
#include <sys/types.h>

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/temp_dir.hpp"

namespace tamsu_app::test {

class ChromiumDriver {
public:
    // Starts chromedriver and one browser session with a fresh profile.
    static std::expected<std::unique_ptr<ChromiumDriver>, std::string> start();
    ~ChromiumDriver();

    std::expected<void, std::string> navigate(const std::string& url);
    // Runs SCRIPT (a function body) in the page; its return value.
    std::expected<nlohmann::json, std::string> run(const std::string& script);
    // Runs SCRIPT with a callback `done` as its last argument; the value passed to it.
    std::expected<nlohmann::json, std::string> run_async(const std::string& script);

private:
    ChromiumDriver() = default;
    std::expected<nlohmann::json, std::string> call(const std::string& method, const std::string& path, const nlohmann::json& body);

    pid_t pid_ = -1;
    int port_ = 0;
    std::string session_;
    testing_support::TempDir profile_;
};

}  // namespace tamsu_app::test

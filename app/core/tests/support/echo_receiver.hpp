#pragma once
// A webhook receiver on 127.0.0.1 that answers every POST to /<status> with that status and a JSON
// body echoing the request's headers, the authentication ones first, as a careless receiver's error
// page does. Also the check that a profile holds none of some secrets in any file.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace app_core_test {

class EchoReceiver {
public:
    EchoReceiver() {
        server_.Post(R"(/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            nlohmann::ordered_json echo;
            for (const char* name : {"Authorization", "X-Hook-Key"})
                if (req.has_header(name)) echo[name] = req.get_header_value(name);
            for (const auto& [name, value] : req.headers) echo[name] = value;
            res.status = std::stoi(req.matches[1]);
            res.set_content(echo.dump(), "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~EchoReceiver() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // http://[userinfo@]127.0.0.1:<port>/<status>
    std::string url(int status, const std::string& userinfo = {}) const {
        return "http://" + (userinfo.empty() ? std::string() : userinfo + "@") + "127.0.0.1:" + std::to_string(port_) + "/" +
               std::to_string(status);
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Fails for each file below `folder` that holds one of the secrets; links are not followed.
inline void expect_no_file_holds(const std::filesystem::path& folder, const std::vector<std::string>& secrets) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        ++files;
        const auto bytes = testing_support::read_file(entry.path());
        for (const auto& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds " << secret;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace app_core_test

#pragma once
// A model hub on 127.0.0.1 for the download scripts' tests, answering as the public hub does: a HEAD or
// GET of /{repo}/resolve/{revision}/{path} at "main" or the repository's commit carries X-Repo-Commit;
// a large file's answer is a redirect to its storage (/storage/{sha256}, absolute) with X-Linked-Etag and
// X-Linked-Size, a small file's is the file with its git blob SHA-1 as ETag; a renamed repository
// answers a relative redirect to its new name. Each file can be served with one fault.
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/sha256_text.hpp"

namespace tamsu_app::test {

using providers_local_test::digest_text;
inline std::string sha256_hex(std::string_view data) { return digest_text(data); }

enum class Fault {
    None,
    WrongDigest,     // the published SHA-256 or blob SHA-1 is another file's
    WrongSize,       // X-Linked-Size one byte more than the file
    NoRepoCommit,    // no X-Repo-Commit
    NoLinkedSize,    // X-Linked-Etag without X-Linked-Size
    NoDigest,        // neither X-Linked-Etag nor ETag
    CutConnection,   // the body stops half way and the connection closes
    HoldBody,        // half the body, then nothing until release() or the end of the server
};

struct HubFile {
    std::string body;
    bool large = true;  // stored in large-file storage (SHA-256) or as a git blob (SHA-1)
    Fault fault = Fault::None;
};

class ModelHub {
public:
    ModelHub() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        httplib::Client probe("127.0.0.1", port_);
        probe.set_connection_timeout(20);
        (void)probe.Get("/ready");
    }
    ~ModelHub() {
        release();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }
    ModelHub(const ModelHub&) = delete;
    ModelHub& operator=(const ModelHub&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void add(const std::string& repo, const std::string& commit, const std::string& path, HubFile file) {
        std::lock_guard lock(mutex_);
        repos_[repo].commit = commit;
        repos_[repo].files[path] = std::move(file);
    }
    void rename(const std::string& old_name, const std::string& new_name) {
        std::lock_guard lock(mutex_);
        renamed_[old_name] = new_name;
    }
    // "METHOD path" of every request, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Blocks until a held body has sent its first half.
    bool wait_until_holding() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return holding_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    struct Repo {
        std::string commit;
        std::map<std::string, HubFile> files;
    };

    static std::string quoted(const std::string& s) { return "\"" + s + "\""; }

    void answer(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        requests_.push_back(req.method + " " + req.path);
        if (req.path.starts_with("/storage/")) return serve_storage(req.path.substr(9), res, lock);
        const auto at = req.path.find("/resolve/");
        if (at == std::string::npos) return not_found(res);
        const std::string repo = req.path.substr(1, at - 1);
        const std::string rest = req.path.substr(at + 9);
        if (auto it = renamed_.find(repo); it != renamed_.end()) {
            res.status = 307;
            res.set_header("Location", "/" + it->second + "/resolve/" + rest);
            return;
        }
        const auto slash = rest.find('/');
        auto r = repos_.find(repo);
        if (r == repos_.end() || slash == std::string::npos) return not_found(res);
        const std::string revision = rest.substr(0, slash), path = rest.substr(slash + 1);
        auto f = r->second.files.find(path);
        if ((revision != "main" && revision != r->second.commit) || f == r->second.files.end()) return not_found(res);
        const HubFile& file = f->second;
        if (file.fault != Fault::NoRepoCommit) res.set_header("X-Repo-Commit", r->second.commit);
        if (file.large) {
            const std::string sha = file.fault == Fault::WrongDigest ? sha256_hex(file.body + "x") : sha256_hex(file.body);
            if (file.fault != Fault::NoDigest) {
                res.set_header("X-Linked-Etag", quoted(sha));
                res.set_header("ETag", quoted(sha));
            }
            if (file.fault != Fault::NoLinkedSize)
                res.set_header("X-Linked-Size", std::to_string(file.body.size() + (file.fault == Fault::WrongSize ? 1 : 0)));
            res.status = 302;
            res.set_header("Location", base() + "/storage/" + sha256_hex(file.body));
            return;
        }
        const std::string blob = "blob " + std::to_string(file.body.size()) + std::string(1, '\0') + file.body;
        if (file.fault != Fault::NoDigest)
            res.set_header("ETag", quoted(digest_text(file.fault == Fault::WrongDigest ? blob + "x" : blob, EVP_sha1())));
        serve_body(file, res);
    }

    void serve_storage(const std::string& sha, httplib::Response& res, std::unique_lock<std::mutex>&) {
        for (const auto& [name, repo] : repos_)
            for (const auto& [path, file] : repo.files)
                if (sha256_hex(file.body) == sha) return serve_body(file, res);
        not_found(res);
    }

    void serve_body(const HubFile& file, httplib::Response& res) {
        auto body = std::make_shared<const std::string>(file.body);
        const Fault fault = file.fault;
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body, fault](size_t offset, size_t, httplib::DataSink& sink) {
                                     const size_t half = body->size() / 2;
                                     const bool stops = fault == Fault::CutConnection || fault == Fault::HoldBody;
                                     if (stops && offset >= half) {
                                         if (fault == Fault::CutConnection) return false;
                                         std::unique_lock wait(mutex_);
                                         holding_ = true;
                                         changed_.notify_all();
                                         changed_.wait(wait, [this] { return released_ || stopping_; });
                                         return false;
                                     }
                                     const size_t limit = stops ? half : body->size();
                                     const size_t n = std::min<size_t>(16384, limit - offset);
                                     return sink.write(body->data() + offset, n);
                                 });
    }

    static void not_found(httplib::Response& res) {
        res.status = 404;
        res.set_content("Entry not found", "text/plain");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false, holding_ = false, released_ = false;
    std::map<std::string, Repo> repos_;
    std::map<std::string, std::string> renamed_;
    std::vector<std::string> requests_;
};

}  // namespace tamsu_app::test

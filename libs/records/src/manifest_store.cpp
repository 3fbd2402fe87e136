#include "records/manifest_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace records {
namespace fs = std::filesystem;
namespace {

ManifestError io_error(std::string_view op, const fs::path& p, int err) {
    return {ManifestError::Kind::io, std::string(op) + " " + p.string() + ": " + std::strerror(err)};
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::expected<std::string, ManifestError> read_whole(const fs::path& p) {
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(io_error("read", p, errno));
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error("read", p, errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// The one place that puts manifest bytes on disk: temporary file beside the target, fsync, rename,
// fsync of the folder. To be replaced by the retrying file store's atomic write.
std::expected<void, ManifestError> write_atomic(const fs::path& target, std::string_view bytes) {
    fs::path tmp = target;
    tmp += ".tmp";
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0) return std::unexpected(io_error("write", tmp, errno));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                ::unlink(tmp.c_str());
                return std::unexpected(io_error("write", tmp, err));
            }
            done += static_cast<size_t>(n);
        }
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            return std::unexpected(io_error("sync", tmp, err));
        }
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(io_error("rename", target, err));
    }
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() < 0 || ::fsync(dfd.get()) != 0) return std::unexpected(io_error("sync", dir, errno));
    return {};
}

// One mutex per session folder, shared by every thread that edits that session's manifest.
std::shared_ptr<std::mutex> session_mutex(const fs::path& session_dir) {
    static std::mutex table_mutex;
    static std::unordered_map<std::string, std::weak_ptr<std::mutex>> table;

    std::error_code ec;
    fs::path key = fs::weakly_canonical(session_dir, ec);
    if (ec) key = fs::absolute(session_dir, ec);
    key = key.lexically_normal();
    if (!key.has_filename()) key = key.parent_path();

    std::lock_guard guard(table_mutex);
    if (table.size() > 256) std::erase_if(table, [](const auto& e) { return e.second.expired(); });
    auto& slot = table[key.string()];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

std::expected<void, ManifestError> save_locked(const fs::path& session_dir, const SessionManifest& m,
                                               const std::string* previous) {
    auto text = m.to_json_pretty();
    if (!text) return std::unexpected(ManifestError{ManifestError::Kind::encode, text.error()});
    if (previous && *previous == *text) return {};
    return write_atomic(manifest_path(session_dir), *text);
}

}  // namespace

fs::path manifest_path(const fs::path& session_dir) { return session_dir / "manifest.json"; }

std::expected<SessionManifest, ManifestError> load_manifest(const fs::path& session_dir) {
    auto bytes = read_whole(manifest_path(session_dir));
    if (!bytes) return std::unexpected(bytes.error());
    auto m = SessionManifest::from_json(*bytes);
    if (!m) return std::unexpected(ManifestError{ManifestError::Kind::decode, m.error()});
    return std::move(*m);
}

std::expected<void, ManifestError> save_manifest(const fs::path& session_dir, const SessionManifest& m) {
    auto mutex = session_mutex(session_dir);
    std::lock_guard guard(*mutex);
    return save_locked(session_dir, m, nullptr);
}

std::expected<SessionManifest, ManifestError> update_manifest(const fs::path& session_dir,
                                                              const std::function<void(SessionManifest&)>& change) {
    auto mutex = session_mutex(session_dir);
    std::lock_guard guard(*mutex);
    auto bytes = read_whole(manifest_path(session_dir));
    if (!bytes) return std::unexpected(bytes.error());
    auto m = SessionManifest::from_json(*bytes);
    if (!m) return std::unexpected(ManifestError{ManifestError::Kind::decode, m.error()});
    change(*m);
    if (auto saved = save_locked(session_dir, *m, &*bytes); !saved) return std::unexpected(saved.error());
    return std::move(*m);
}

}  // namespace records

#pragma once
// A generated profile for the meeting-library tests: session folders with a manifest and whichever
// derived files a case needs, tags.json and contacts.json, and a counter of the manifest reads that
// pass through the file store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/error.hpp"
#include "records/manifest.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

// A command's error as displayed, or "<ok>".
template <class T>
std::string error_of(const std::expected<T, app_core::error::AppError>& r) {
    return r ? "<ok>" : r.error().message();
}

// Device and inode with the modification time: what changes when a file is replaced.
inline std::string identity(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

inline std::string bytes_of(const std::filesystem::path& p) { return syncsafe::read(p).value_or("<unreadable>"); }

class LibraryProfile {
public:
    const std::filesystem::path& profile() const { return dir.path(); }
    std::filesystem::path sessions() const { return dir / "sessions"; }
    std::filesystem::path folder(std::string_view name) const { return sessions() / name; }

    // A schema-3 manifest with the id, creation time and title, as the recorder writes one.
    static records::SessionManifest manifest(std::string id, std::int64_t created, std::optional<std::string> title = std::nullopt) {
        records::SessionManifest m;
        m.session_id = std::move(id);
        m.created_at_unix_seconds = created;
        m.title = std::move(title);
        return m;
    }

    // sessions/<folder>/manifest.json holding exactly `text`.
    std::filesystem::path write_manifest_text(std::string_view folder, std::string_view text) const {
        return dir.write("sessions/" + std::string(folder) + "/manifest.json", text);
    }
    std::filesystem::path write_manifest(std::string_view folder, const records::SessionManifest& m) const {
        auto text = m.to_json_pretty();
        EXPECT_TRUE(text) << text.error();
        return write_manifest_text(folder, text.value_or(""));
    }
    // A session folder named after its id.
    std::filesystem::path add_session(const records::SessionManifest& m) const {
        return write_manifest(m.session_id, m).parent_path();
    }
    std::filesystem::path write_file(std::string_view folder, std::string_view name, std::string_view text = "x") const {
        return dir.write("sessions/" + std::string(folder) + "/" + std::string(name), text);
    }

    testing_support::TempDir dir;
};

// Counts the reads of manifest.json files through the file store while it lives.
class ManifestReads {
public:
    ManifestReads()
        : seam_([this](syncsafe::seam::Step step, const std::filesystem::path& p) {
              if (step == syncsafe::seam::Step::Read && p.filename() == "manifest.json") ++count_;
              return 0;
          }) {}
    // The reads since the last call.
    int take() { return count_.exchange(0); }

private:
    std::atomic<int> count_{0};
    syncsafe::seam::Scoped seam_;
};

}  // namespace app_core_test

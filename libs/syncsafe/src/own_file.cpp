#include "syncsafe/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "logging/log.hpp"
#include "syncsafe/open_input.hpp"

namespace syncsafe {
namespace fs = std::filesystem;

Result<File> open_own_file(const fs::path& path) {
    auto file = open_regular(path, O_NOFOLLOW);
    if (!file && file.error().os_code() == ELOOP) {
        logging::warn("syncsafe", "syncsafe: {} is a link; treated as absent", path.string());
        return std::unexpected(Error::from_errno(ENOENT));
    }
    return file;
}

bool is_own_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace syncsafe

#pragma once
// Builds gzip-compressed tar archives in memory for the unpacking tests.
#include <string>
#include <vector>

namespace providers_local_test {

struct TarMember {
    enum class Kind { File, Symlink, Hardlink, Directory, Fifo };
    TarMember(std::string path_, std::string data_ = {}, Kind kind_ = Kind::File, std::string link_ = {})
        : path(std::move(path_)), data(std::move(data_)), kind(kind_), link(std::move(link_)) {}
    std::string path;
    std::string data;  // a file's contents
    Kind kind = Kind::File;
    std::string link;  // where a symbolic or hard link points
};

std::string make_tar_gz(const std::vector<TarMember>& members);

}  // namespace providers_local_test

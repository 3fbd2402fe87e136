#pragma once
// Walks the Ogg pages of a file as the archive tests look at them.
#include <ogg/ogg.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace recording_test {

inline void for_each_ogg_page(const std::filesystem::path& p, const std::function<void(ogg_page&)>& visit) {
    std::ifstream in(p, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buf = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buf, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) visit(page);
    ogg_sync_clear(&sync);
}

}  // namespace recording_test

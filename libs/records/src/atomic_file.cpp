/*
 * Writes bytes through syncsafe's atomic write and reports a failure as "write ", the target path
 * and the system's message.
 */
#include "records/atomic_file.hpp"

#include "syncsafe/syncsafe.hpp"

namespace records {

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto written = syncsafe::write_atomic(target, bytes);
    if (!written) return std::unexpected("write " + target.string() + ": " + written.error().message());
    return {};
}

}  // namespace records

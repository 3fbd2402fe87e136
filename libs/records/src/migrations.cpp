/*
 * Decodes a MigrationsFile from JSON bytes, returning failures as message text.
 */
#include "records/migrations.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<MigrationsFile, std::string> MigrationsFile::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<MigrationsFile>(bytes);
}

}  // namespace records

#include "records/uuid.hpp"

#include <uuid/uuid.h>

namespace records {

std::string new_uuid_v4() {
    uuid_t u;
    uuid_generate_random(u);
    char text[37];
    uuid_unparse_lower(u, text);
    return std::string(text, 36);
}

}  // namespace records

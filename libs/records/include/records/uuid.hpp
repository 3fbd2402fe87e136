#pragma once
// The one generator of random ids: tags, contacts, prompts, workflows, runs and new sessions.
#include <string>

namespace records {

// A random UUID (version 4) in lowercase text, 36 characters.
std::string new_uuid_v4();

}  // namespace records

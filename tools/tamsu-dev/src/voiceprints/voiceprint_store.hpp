#pragma once
// `tamsu-dev voiceprint` verbs over a profile's stored voiceprints (the vault opened as `vault` opens it).
#include "shared/registry.hpp"

namespace tamsu_dev {

inline constexpr const char* VOICEPRINT_STORE_USAGE =
    "usage: tamsu-dev voiceprint list | delete ID | rename ID --name N [--email E] | enroll SESSION_ID CLUSTER --name N [--email E]"
    " | match SESSION_ID | rematch-all [--profile DIR] [--machine-id-file PATH]";

// Whether `verb` is one of these; run_voiceprint_store takes the same positionals as `voiceprint`.
bool is_voiceprint_store_verb(const std::string& verb);
int run_voiceprint_store(const Args& args);

}  // namespace tamsu_dev

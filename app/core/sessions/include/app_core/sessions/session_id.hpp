#pragma once
// The session ids that may name a folder to hand out or remove, and the containment test that keeps
// such a folder inside the sessions directory once links are resolved. Playback and deletion share them.
#include <filesystem>
#include <string_view>

namespace app_core::sessions {

// 1 to 255 bytes of ASCII letters, digits, '-', '.' and '_', not starting with '.'.
bool is_valid_session_id(std::string_view session_id);

// Whether `path` lies below `root`, compared component by component (so "/p/sessions-old" is not
// inside "/p/sessions"). The root itself is not below itself: a link to the sessions directory must
// never stand for one session. Both paths are expected canonical.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace app_core::sessions

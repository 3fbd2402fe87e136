#pragma once
// The meeting library's synchronous commands as named handlers of the command surface: tags and
// contacts, a session's metadata and notes, and opening one session. Each reads its arguments in the
// order the page sends them, calls the library operation with them unchanged and answers its result;
// an edit of one session sends "library:changed" "updated" before its answer.
#include <vector>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::library {

// list_tags, create_tag, update_tag, delete_tag, search_tags, list_contacts.
std::vector<Command> tag_commands();
// session_meta_get, session_meta_update, session_assign_tags, session_notes_load, session_notes_save,
// create_note_session, read_session.
std::vector<Command> session_meta_commands();

}  // namespace app_core::commands::library

#pragma once
// The library verbs that add or remove sessions and files: delete, the three imports and save-text;
// and the ones that cut a session: cut-plan, split and truncate.
#include <filesystem>
#include <optional>
#include <string>

#include "shared/event_lines.hpp"
#include "shared/program_state.hpp"
#include "shared/registry.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_dev {

inline constexpr const char* LIBRARY_CHANGE_USAGE =
    "library delete ID [--events] | import-markdown JSON | import-audio JSON [--events] | note JSON"
    " | save-text PATH  (contents on standard input) --profile DIR";

inline constexpr const char* LIBRARY_CUT_USAGE =
    "library cut-plan ID CUT_MS | split ID CUT_MS [--core-only] [--events] | truncate ID CUT_MS [--core-only] [--events]"
    " --profile DIR";

// The program's state as `tamsu-dev command` builds it, its events printed with --events.
struct LibraryProgram {
    LibraryProgram(const std::filesystem::path& profile, const Args& args) : state(program_state(profile, args)) {
        if (has_flag(args, "--events")) handle.bus().set_page_sink(std::make_shared<PrintingSink>());
    }
    std::optional<std::string> start(const Args& args) { return manage_program_state(handle, state, args); }

    ProgramState state;
    tamsu_app::AppHandle handle;
};

// The exit code of the verb `pos[0]`, or none when it is not one of these.
std::optional<int> library_change_cmd(const Args& pos, const Args& args, const std::filesystem::path& profile);
// The same for the cut verbs: cut-plan, split and truncate.
std::optional<int> library_cut_cmd(const Args& pos, const Args& args, const std::filesystem::path& profile);

}  // namespace tamsu_dev

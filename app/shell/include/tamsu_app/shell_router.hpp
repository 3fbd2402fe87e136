#pragma once
// What every shell does with a page's call: the access check, the shell operations the pages use
// ("plugin:area|op"), and the hand-over of application commands to the dispatcher.
#include <map>
#include <mutex>

#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

class ShellRouter {
public:
    ShellRouter(DesktopShell& shell, const RuntimeAuthority& authority);

    void set_dispatcher(Dispatcher dispatcher);
    void handle(Invoke call);

private:
    void run_shell_operation(Invoke call);

    DesktopShell& shell_;
    const RuntimeAuthority& authority_;
    std::mutex mutex_;
    Dispatcher dispatcher_;
    uint64_t next_listener_ = 1;
    std::map<uint64_t, std::pair<std::string, std::string>> listeners_;  // id -> (window, event)
};

// Answers every command with "Command <name> not found" (until the command table exists).
Dispatcher not_found_dispatcher();

}  // namespace tamsu_app

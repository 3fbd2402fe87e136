#pragma once
// `mcp serve --profile DIR [--locked] [--wait]`: the MCP server of a profile (the vault opened as
// `tamsu-dev vault` opens it, or with --locked left locked), reconciled with this machine's settings and
// then driven by lines of standard input (apply, status, regenerate-token,
// port-available PORT, lock, unlock, sleep S); it ends at the end of input, or with --wait at SIGINT
// or SIGTERM.
#include "shared/registry.hpp"

namespace tamsu_dev {

int mcp_serve_cmd(const Args& args);

}  // namespace tamsu_dev

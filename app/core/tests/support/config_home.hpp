#pragma once
// A private home for one test: configuration and data directories under a temporary folder, and no
// profile override from the environment of the test run.
#include "support/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

struct ConfigHome {
    testing_support::TempDir root;
    ScopedEnv env{{"HOME", (root / "home").string()},
                  {"XDG_CONFIG_HOME", (root / "config").string()},
                  {"XDG_DATA_HOME", (root / "data").string()},
                  {"TAMSU_PROFILE_DIR", std::nullopt}};

    std::filesystem::path config_file(const char* name) const { return root / "config/tamsu" / name; }
    std::filesystem::path write_config(const char* name, std::string_view text) const {
        return root.write(std::string("config/tamsu/") + name, text);
    }
    std::filesystem::path default_profile() const { return root / "data/tamsu"; }
};

}  // namespace app_core_test

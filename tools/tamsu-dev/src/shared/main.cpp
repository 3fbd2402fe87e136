#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>

#include "app_core/startup/wire.hpp"
#include "shared/registry.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/boundary.hpp"

namespace tamsu_dev {
namespace {

int usage(const Registry& registry) {
    std::cerr << "usage: tamsu-dev <command> [args...]\n";
    for (const auto& [name, e] : registry.entries()) std::cerr << "  " << e.usage << "\n";
    return 2;
}

}  // namespace

void Registry::add(std::string name, std::string usage_text, Handler run) {
    entries_.emplace(std::move(name), Entry{std::move(usage_text), std::move(run)});
}

int fail(std::string_view message) {
    std::cerr << message << "\n";
    return 1;
}

int print(std::string_view text) {
    std::cout << text << "\n";
    return 0;
}

std::string read_stdin() {
    std::ios::sync_with_stdio(false);
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

bool has_flag(const Args& args, std::string_view flag) {
    for (const auto& a : args)
        if (a == flag) return true;
    return false;
}

const std::string* option(const Args& args, std::string_view key) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == key) return &args[i + 1];
    return nullptr;
}

Args positionals(const Args& args, const std::vector<std::string_view>& valued_options) {
    Args out;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        bool valued = false;
        for (auto v : valued_options)
            if (a == v) valued = true;
        if (valued) {
            ++i;
            continue;
        }
        if (a.size() > 2 && a.rfind("--", 0) == 0) continue;
        out.push_back(a);
    }
    return out;
}

}  // namespace tamsu_dev

int main(int argc, char** argv) {
    using namespace tamsu_dev;
    // Before any thread starts: a passphrase handed over in the environment is no longer readable there.
    take_environment_secrets();
    Registry registry;
    register_all(registry);
    if (argc < 2) return usage(registry);
    const auto it = registry.entries().find(argv[1]);
    if (it == registry.entries().end()) return usage(registry);
    Args args(argv + 2, argv + argc);
    // The program's wiring; a command with a sound server or an application handle adds its parts.
    app_core::startup::wire();
    // The profile a command works on is a boundary for the whole run, as it is in the program.
    syncsafe::Boundary profile;
    if (const auto* dir = option(args, "--profile")) profile = syncsafe::Boundary(*dir);
    try {
        return it->second.run(args);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

#pragma once
// Subcommand registry of tamsu-dev. Each area file adds its subcommands in its own register_ function;
// register_all (shared/commands.cpp) calls every one of them by name, so a missing area fails to link.
#include <charconv>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamsu_dev {

using Args = std::vector<std::string>;  // the arguments after the subcommand's name
using Handler = std::function<int(const Args&)>;

class Registry {
public:
    struct Entry {
        std::string usage;
        Handler run;
    };
    // The first registration of a name wins.
    void add(std::string name, std::string usage, Handler run);
    const std::map<std::string, Entry>& entries() const { return entries_; }

private:
    std::map<std::string, Entry> entries_;
};

// Fills the registry with every subcommand of tamsu-dev.
void register_all(Registry& r);

// Prints the exact error text on standard error; returns the failure exit code.
int fail(std::string_view message);
// Prints one line of JSON (or any text) on standard output; returns 0.
int print(std::string_view text);
std::string read_stdin();

// Small option helpers: "--flag" presence and "--key VALUE".
bool has_flag(const Args& args, std::string_view flag);
const std::string* option(const Args& args, std::string_view key);
// The arguments that are neither flags nor option values.
Args positionals(const Args& args, const std::vector<std::string_view>& valued_options = {});

// A whole argument as a number of the given type.
template <typename T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace tamsu_dev

#include "jsonrec/nesting.hpp"

#include <nlohmann/json.hpp>

#include "jsonrec/source.hpp"
#include "structure_walk.hpp"

namespace jsonrec {
namespace {

// Counts as check_ipc_syntax does: the root container is level 1. Stops at the first level past it.
class DepthFinder final : public detail::StructureWalk {
public:
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        if (depth_ == 1) member_ = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        malformed = true;
        return false;
    }

    std::optional<std::string> found;
    bool malformed = false;

private:
    bool open(bool object) {
        if (depth_ == 0) root_is_object_ = object;
        if (++depth_ < kNestingBudget) return true;
        found = root_is_object_ ? member_ : std::string();
        return false;
    }
    bool close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool root_is_object_ = false;
    std::string member_;
};

}  // namespace

std::optional<std::string> too_deep_member(std::string_view text) {
    DepthFinder finder;
    (void)nlohmann::json::sax_parse(text, &finder);
    if (finder.malformed) return std::nullopt;
    return finder.found;
}

}  // namespace jsonrec

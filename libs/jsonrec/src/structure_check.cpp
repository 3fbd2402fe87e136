/*
 * Walks a request's text once with the SAX parser, noting where nesting reaches kNestingBudget and
 * the first repeated key that counts. Parser events push and pop one frame for each open
 * container. The stack's size is the level, and the current keys on it spell the way down to the
 * innermost container. A callback that returns false ends the parse.
 */
#include "structure_check.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

#include "jsonrec/source.hpp"
#include "structure_walk.hpp"

namespace jsonrec::detail {
namespace {

// Counts levels as check_ipc_syntax does: the root container is level 1.
class StructureCheck final : public StructureWalk {
public:
    explicit StructureCheck(const StructureLooks& looks) : looks_(looks), seeking_repeat_(looks.repeats) {}

    RequestFaults faults;
    bool malformed = false;

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        Frame& f = frames_.back();
        if (frames_.size() == 1) member_ = name;
        if (seeking_repeat_) {
            // Of {"a":[{"b":1,"b":2}]} the report is path {"a"} and name "b", since arrays add
            // nothing to a path.
            if (!f.keys.insert(name).second && counts()) {
                faults.repeated = RepeatedKey{path(), name};
                seeking_repeat_ = false;
                if (!looks_.depth) return false;
            }
        }
        f.current = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        malformed = true;
        return false;
    }

private:
    struct Frame {
        bool object;
        std::set<std::string, std::less<>> keys;
        std::string current;
    };

    bool open(bool object) {
        if (frames_.empty()) root_is_object_ = object;
        frames_.push_back(Frame{object, {}, {}});
        if (!looks_.depth || static_cast<int>(frames_.size()) < kNestingBudget) return true;
        // An array root has no member to name, so the empty string alone marks the fault as found.
        faults.too_deep_member = root_is_object_ ? member_ : std::string();
        return false;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    // The keys of the enclosing objects, the innermost (the one holding the repeat) excluded.
    std::vector<std::string> path() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i)
            if (frames_[i].object) out.push_back(frames_[i].current);
        return out;
    }

    // Whether the innermost object lies inside `under` deep enough.
    bool counts() const {
        // With `under` {"p"} and min_depth 1, the object that is p's value gives 2 - 1 - 1 = 0 and
        // is refused; an object directly inside it gives 3 - 1 - 1 = 1 and counts. An array within
        // the prefix refuses, while one below it adds a level.
        std::size_t matched = 0, i = 0;
        for (; i + 1 < frames_.size() && matched < looks_.under.size(); ++i) {
            if (!frames_[i].object || frames_[i].current != looks_.under[matched]) return false;
            ++matched;
        }
        if (matched < looks_.under.size()) return false;
        return frames_.size() - 1 - i >= looks_.min_depth;
    }

    const StructureLooks& looks_;
    bool seeking_repeat_;
    bool root_is_object_ = false;
    std::string member_;
    std::vector<Frame> frames_;
};

}  // namespace

RequestFaults structure_faults(std::string_view text, const StructureLooks& looks) {
    // The parse result is dropped because false can also mean that a callback stopped the walk.
    StructureCheck check(looks);
    (void)nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, false);
    if (check.malformed) check.faults.too_deep_member.reset();
    return std::move(check.faults);
}

}  // namespace jsonrec::detail

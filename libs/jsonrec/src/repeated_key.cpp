#include "jsonrec/repeated_key.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "structure_walk.hpp"

namespace jsonrec {
namespace {

// Walks the text without building the value; stops at the first repeat that counts.
class RepeatFinder : public detail::StructureWalk {
public:
    RepeatFinder(std::span<const std::string_view> under, size_t min_depth) : under_(under), min_depth_(min_depth) {}

    std::optional<RepeatedKey> found;

    bool start_object(std::size_t) override {
        frames_.push_back(Frame{true, {}, {}});
        return true;
    }
    bool key(string_t& name) override {
        Frame& f = frames_.back();
        if (!f.keys.insert(name).second && counts()) {
            found = RepeatedKey{path(), name};
            return false;
        }
        f.current = name;
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        frames_.push_back(Frame{false, {}, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool object;
        std::set<std::string, std::less<>> keys;
        std::string current;
    };

    // The keys of the enclosing objects, the innermost (the one holding the repeat) excluded.
    std::vector<std::string> path() const {
        std::vector<std::string> out;
        for (size_t i = 0; i + 1 < frames_.size(); ++i)
            if (frames_[i].object) out.push_back(frames_[i].current);
        return out;
    }

    // Whether the innermost object lies inside `under` deep enough.
    bool counts() const {
        size_t matched = 0, i = 0;
        for (; i + 1 < frames_.size() && matched < under_.size(); ++i) {
            if (!frames_[i].object || frames_[i].current != under_[matched]) return false;
            ++matched;
        }
        if (matched < under_.size()) return false;
        const size_t below = frames_.size() - 1 - i;
        return below >= min_depth_;
    }

    std::span<const std::string_view> under_;
    size_t min_depth_;
    std::vector<Frame> frames_;
};

}  // namespace

std::optional<RepeatedKey> first_repeated_key(std::string_view text, std::span<const std::string_view> under, size_t min_depth) {
    RepeatFinder finder(under, min_depth);
    nlohmann::json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, false);
    return std::move(finder.found);
}

}  // namespace jsonrec

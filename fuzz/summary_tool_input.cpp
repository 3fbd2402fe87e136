// Summary tool inputs: both lenient readers, clipping and validation over arbitrary JSON. No read
// string may exceed the per-string cap, and a clipped summary may fail validation only for being empty.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "summarize/model.hpp"
#include "text/unicode.hpp"

namespace {

using namespace summarize::model;

// Aborts rather than using assert, so a broken rule still stops the fuzzer in builds that define
// NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

void check_text(const std::string& s) { check(text::count_chars(s) <= MAX_FIELD_CHARS); }

// Owner and due may be absent, but an item without text must not come out of a reader at all.
void check_items(const std::vector<ActionItem>& items) {
    for (const auto& item : items) {
        check(!item.text.empty());
        check_text(item.text);
        if (item.owner) check_text(*item.owner);
        if (item.due) check_text(*item.due);
    }
}

void check_list(const std::vector<std::string>& list) {
    for (const auto& s : list) check_text(s);
}

// No message means the summary passed; any other message than this exact text means clipping left
// a limit exceeded.
void check_validation(const std::optional<std::string>& message) { check(!message || *message == "summary is empty"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // With exceptions off, malformed JSON gives a discarded value; a throw would escape and count
    // as a crash.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;

    if (auto classic = read_summary_structured(value)) {
        check_text(classic->tldr);
        check_items(classic->action_items);
        check_list(classic->decisions);
        check_list(classic->open_questions);
        check_list(classic->key_topics);
        // The string checks above run before this in-place clipping, so they test the reader's own
        // cap and clipping can't hide an overlong string.
        clip_classic(*classic);
        check_validation(validate_classic(*classic));
    }
    if (auto sectioned = read_sectioned_summary(value)) {
        check_text(sectioned->exec_summary);
        check_items(sectioned->action_items);
        for (const auto& section : sectioned->sections) {
            check_text(section.heading);
            check_list(section.content);
        }
        clip_sectioned(*sectioned);
        check_validation(validate_sectioned(*sectioned));
    }
    // Takes the raw input, not a parsed string, so only bytes that parsed as JSON get here.
    check(text::count_chars(clip_text(text)) <= MAX_SUMMARY_CHARS);
    return 0;
}

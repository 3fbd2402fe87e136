// The chapterer and the polisher over a scripted backend: the model's answer is a file's JSON value.
#include <nlohmann/json.hpp>

#include "summarize/chapters.hpp"
#include "summarize/polish.hpp"
#include "summary/summarize_chapters_cmd.hpp"
#include "syncsafe/syncsafe.hpp"

namespace tamsu_dev {
namespace {

using nlohmann::json;
using Out = nlohmann::ordered_json;
namespace chat = summarize::chat;

// Answers every call with the file's JSON value and keeps what it was sent.
class FileValueBackend final : public chat::ChatBackend {
public:
    explicit FileValueBackend(std::string file) : file_(std::move(file)) {}

    // Each call reads the same file again, so a request made of several calls gets one answer
    // repeated. The parsed value is returned directly as the reply, with no chat envelope around
    // it and no check against the schema.
    std::expected<json, chat::ChatError> send(std::string_view system, std::string_view user, std::string_view tool_name,
                                              const json& schema) const override {
        // Logged before the file is read, so a call is kept even when it fails.
        sent_.push_back(Out{{"system", std::string(system)}, {"user", std::string(user)}, {"tool", std::string(tool_name)},
                            {"schema", Out::parse(schema.dump())}});
        auto bytes = syncsafe::read(file_);
        if (!bytes) return std::unexpected(chat::ChatError::http(bytes.error().message()));
        json value = json::parse(*bytes, nullptr, false);
        if (value.is_discarded()) return std::unexpected(chat::ChatError::parse("reply file is not JSON"));
        return value;
    }
    const Out& sent() const { return sent_; }

private:
    std::string file_;
    mutable Out sent_ = Out::array();
};

// Replaces bytes that are not valid UTF-8, where the default dump would throw; the prompts logged
// here can carry text taken from a file.
std::string dump(const Out& out) { return out.dump(-1, ' ', false, Out::error_handler_t::replace); }

int chapters(const std::string& transcript_file, const std::string& reply) {
    auto transcript = syncsafe::read_to_string(transcript_file);
    if (!transcript) return fail(transcript.error().message());
    // Both the chapters and the log come from this one object, so the log is read only after
    // generate_chapters has returned.
    FileValueBackend backend(reply);
    auto list = summarize::chapters::generate_chapters(backend, *transcript);
    if (!list) return fail(list.error().message());
    Out chapters = Out::array();
    for (const auto& c : *list)
        chapters.push_back(Out{{"title", c.title}, {"start_hms", c.start_hms}, {"summary", c.summary ? Out(*c.summary) : Out(nullptr)}});
    return print(dump(Out{{"chapters", chapters}, {"sent", backend.sent()}}));
}

int polish(const std::string& reply) {
    json input = json::parse(read_stdin(), nullptr, false);
    const char* shape = "expected an array of {\"label\",\"text\"} on standard input";
    if (!input.is_array()) return fail(shape);
    for (const auto& e : input)
        if (!e.is_object() || !e.value("label", json()).is_string() || !e.value("text", json()).is_string()) return fail(shape);
    std::vector<summarize::PolishSegment> segments;
    // get_ref refers to the strings inside `input`, while get would make temporaries that die at
    // the end of the statement. `input` therefore has to stay alive and unchanged until
    // polish_segments returns.
    for (const auto& e : input) segments.push_back({e["label"].get_ref<const std::string&>(), e["text"].get_ref<const std::string&>()});
    FileValueBackend backend(reply);
    auto cleaned = summarize::polish::polish_segments(backend, segments);
    if (!cleaned) return fail(cleaned.error().message());
    return print(dump(Out{{"cleaned", *cleaned}, {"sent", backend.sent()}}));
}

}  // namespace

// A missing --reply or a wrong number of positionals also returns nothing, so the caller goes on
// to its own operations and ends in its usage text.
std::optional<int> summarize_chapters_cmd(const Args& pos, const Args& args) {
    const std::string* reply = option(args, "--reply");
    if (!pos.empty() && pos[0] == "chapters" && pos.size() == 2 && reply) return chapters(pos[1], *reply);
    if (!pos.empty() && pos[0] == "polish" && pos.size() == 1 && reply) return polish(*reply);
    return std::nullopt;
}

}  // namespace tamsu_dev

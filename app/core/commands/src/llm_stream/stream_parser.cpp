#include "app_core/commands/llm_stream/stream_parser.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "jsonrec/utf8.hpp"
#include "providers_http/credential_echo.hpp"
#include "providers_http/http.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::llm_stream {
namespace {

// How many bytes at the end of `bytes` start a character that the next chunk may complete: a lead
// byte followed by fewer continuation bytes than it needs, each allowed in its place.
std::size_t incomplete_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto lead = static_cast<std::uint8_t>(bytes[n - back]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (need <= back) return 0;
        if (back >= 2) {
            // The second byte's range depends on the lead (no overlongs, surrogates or values past U+10FFFF).
            const auto second = static_cast<std::uint8_t>(bytes[n - back + 1]);
            const std::uint8_t lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
            const std::uint8_t hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
            if (second < lo || second > hi) return 0;
        }
        return back;
    }
    return 0;
}

}  // namespace

StreamEvent parse_stream_event(std::string_view raw) {
    const std::string payload(text::trim_white_space(raw));
    if (payload == "[DONE]") return {StreamEvent::Kind::Done, {}};
    if (payload.empty()) return {};
    const auto value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {};
    if (auto error = value.find("error"); error != value.end()) {
        if (error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) return {StreamEvent::Kind::Error, message->get<std::string>()};
        }
        return {StreamEvent::Kind::Error, "stream error"};
    }
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return {};
    const auto& first = (*choices)[0];
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return {};
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string() || content->get_ref<const std::string&>().empty()) return {};
    return {StreamEvent::Kind::Token, content->get<std::string>()};
}

bool StreamParser::feed(std::string_view chunk, const EventHandler& on_event) {
    std::string_view bytes = chunk;
    std::string joined;
    if (!pending_.empty()) {
        joined = std::move(pending_) + std::string(chunk);
        pending_.clear();
        bytes = joined;
    }
    const std::size_t tail = incomplete_tail(bytes);
    const auto complete = bytes.substr(0, bytes.size() - tail);
    pending_.assign(bytes.substr(bytes.size() - tail));
    if (text::valid_utf8(complete))
        lines_.append(complete);
    else
        lines_ += jsonrec::lossy_utf8(complete);

    auto too_long = [&] {
        lines_.clear();
        pending_.clear();
        scanned_ = 0;
        (void)on_event(StreamEvent{StreamEvent::Kind::Error, std::string(LINE_TOO_LONG)});
        return false;
    };
    std::size_t start = 0;
    bool go_on = true;
    // What was scanned before holds no line feed, so the search goes on where the last one stopped.
    for (std::size_t end; go_on && (end = lines_.find('\n', std::max(start, scanned_))) != std::string::npos; start = end + 1) {
        if (end - start > MAX_EVENT_LINE_BYTES) return too_long();
        std::string_view line(lines_.data() + start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (!line.starts_with("data:")) continue;
        StreamEvent event = secrets_.empty() ? parse_stream_event(line.substr(5))
                                             : parse_stream_event(providers_http::mask_secrets(std::string(line.substr(5)), secrets_));
        // An error event becomes the call's error text: one repeating a key in any form is withheld whole.
        if (!secrets_.empty() && event.kind == StreamEvent::Kind::Error)
            event.text = providers_http::withhold_credential_echo(parse_stream_event(line.substr(5)).text, secrets_);
        if (event.kind != StreamEvent::Kind::Skip) go_on = on_event(event);
    }
    // Only the unfinished line stays, which holds no line feed unless the handler stopped early.
    lines_.erase(0, start);
    scanned_ = go_on ? lines_.size() : 0;
    if (go_on && lines_.size() > MAX_EVENT_LINE_BYTES) return too_long();
    return go_on;
}

}  // namespace app_core::commands::llm_stream

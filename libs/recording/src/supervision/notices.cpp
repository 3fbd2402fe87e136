/*
 * Turns recorder notices into text: a stable kebab-case kind and a debug form that also shows the
 * notice's data. Both name tables are looked up by the variant's index, and the debug form adds
 * whatever the matching fields() overload returns.
 */
#include "recording/supervision/notices.hpp"

#include <fmt/format.h>

#include <array>

#include "jsonrec/messages.hpp"
#include "logging/log.hpp"

namespace recording {
namespace {

// The order must follow the alternatives of RecorderNotice. A forgotten entry still compiles and
// leaves an empty name at the end, so extend this table and the one in notice_kind() together.
constexpr std::array<std::string_view, std::variant_size_v<RecorderNotice>> kNames{
    "CodecDownshifted", "MicFailedOver", "MicMutedExternally", "MicVeryQuiet",       "MicRetrying",    "MicDeadAir",
    "MicHeldByCall",    "MicRecovered",  "SystemAudioLost",    "SystemAudioRecovered", "ReconnectFailed", "DiskFull"};

// Doubled braces are fmt's escape for a literal one, so a failover to id 7 ends in "id: 7 }".
std::string fields(const notice::CodecDownshifted& n) { return fmt::format(" {{ mac_stem: {} }}", jsonrec::msg::quoted(n.mac_stem)); }
std::string fields(const notice::MicFailedOver& n) { return fmt::format(" {{ to: {}, id: {} }}", jsonrec::msg::quoted(n.to), n.id); }
std::string fields(const notice::ReconnectFailed& n) {
    return fmt::format(" {{ track: {} }}", audio_engine::to_string(n.track));
}
// One template covers every notice that carries no data, leaving just its name.
template <int Tag>
std::string fields(const notice::Plain<Tag>&) {
    return {};
}

}  // namespace

std::string_view notice_kind(const RecorderNotice& notice) {
    static constexpr std::array<std::string_view, std::variant_size_v<RecorderNotice>> kinds{
        "codec-downshifted", "mic-failed-over", "mic-muted-externally", "mic-very-quiet",
        "mic-retrying",      "mic-dead-air",    "mic-held-by-call",     "mic-recovered",
        "system-audio-lost", "system-audio-recovered", "reconnect-failed", "disk-full"};
    return kinds[notice.index()];
}

std::string debug_string(const RecorderNotice& notice) {
    return std::string(kNames[notice.index()]) + std::visit([](const auto& n) { return fields(n); }, notice);
}

void log_forwarded_notice(const RecorderNotice& notice) {
    logging::info("tamsu_app", "audio notice -> frontend: {}", debug_string(notice));
}

}  // namespace recording

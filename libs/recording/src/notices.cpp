/*
 * Names each recorder notice by its position in the variant, so the strings must follow the order
 * of RecorderNotice's alternatives.
 */
#include "recording/notices.hpp"

#include <array>

namespace recording {

std::string_view notice_kind(const RecorderNotice& notice) {
    // An alternative without a string here would yield an empty name.
    static constexpr std::array<std::string_view, std::variant_size_v<RecorderNotice>> kinds{
        "codec-downshifted", "mic-failed-over", "mic-muted-externally", "mic-very-quiet",
        "mic-retrying",      "mic-dead-air",    "mic-held-by-call",     "mic-recovered",
        "system-audio-lost", "system-audio-recovered", "reconnect-failed"};
    return kinds[notice.index()];
}

}  // namespace recording

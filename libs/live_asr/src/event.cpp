/*
 * Names the alternative an event holds; the table follows the variant's declaration order.
 */
#include "live_asr/event.hpp"

namespace live_asr {

std::string_view variant_name(const LiveEvent& event) {
    static constexpr std::string_view names[] = {"Interim", "Final", "PossibleMissedSpeech", "FallingBehind", "Error"};
    return names[event.value.index()];
}

}  // namespace live_asr

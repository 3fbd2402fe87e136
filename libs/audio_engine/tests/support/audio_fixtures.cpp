/*
 * Builds the constant-valued frames that tests write and compare.
 */
#include "support/audio_fixtures.hpp"

namespace audio_test {

audio_engine::Frame filled_frame(std::int16_t value) {
    audio_engine::Frame f;
    f.fill(value);
    return f;
}

}  // namespace audio_test

/*
 * Names the calling thread, cut to fit Linux's limit.
 */
#include "audio_engine/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace audio_engine {

void name_current_thread(std::string_view name) {
    // Linux refuses longer names outright.
    std::string short_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), short_name.c_str());
}

}  // namespace audio_engine

#pragma once
// The HTTP library's newer releases, which define CPPHTTPLIB_VERSION_NUM, split the
// stream's waits into wait_readable/wait_writable, hand process_request the peer's addresses and
// decode paths with decode_path_component; the older ones (0.11) have is_writable and decode_url.
#include <httplib.h>

#ifdef CPPHTTPLIB_VERSION_NUM
#define TAMSU_HTTPLIB_SPLIT_WAITS 1
#else
#define TAMSU_HTTPLIB_SPLIT_WAITS 0
#endif

#pragma once
// The HTTP library's releases this builds against: 0.11 (Debian 12), 0.18 (Debian 13) and 0.41
// (unstable). Those that define CPPHTTPLIB_VERSION_NUM (0.41) split the stream's waits into
// wait_readable/wait_writable and decode paths with decode_path_component; 0.18 and 0.11 keep
// is_writable and decode_url. process_request takes the peer's addresses since the server's
// timeouts were split from the client's (0.18 has both; 0.11 neither).
#include <httplib.h>

#ifdef CPPHTTPLIB_VERSION_NUM
#define TAMSU_HTTPLIB_SPLIT_WAITS 1
#else
#define TAMSU_HTTPLIB_SPLIT_WAITS 0
#endif

#if defined(CPPHTTPLIB_VERSION_NUM) || defined(CPPHTTPLIB_SERVER_READ_TIMEOUT_SECOND)
#define TAMSU_HTTPLIB_PEER_ADDRESSES 1
#else
#define TAMSU_HTTPLIB_PEER_ADDRESSES 0
#endif

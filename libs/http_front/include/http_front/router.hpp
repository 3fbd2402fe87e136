#pragma once
// The HTTP library's server used as a router only: the front accepts and reads the connections, and
// hands each whole request to serve() on a worker.
#include <httplib.h>

#include <optional>
#include <string>

#include "http_front/httplib_version.hpp"

namespace http_front {

class Router : public httplib::Server {
public:
    // The library's content providers write only while its own listening socket is set. The front owns
    // the real one, so a placeholder stands in: the library uses it only in listen() and stop() after a
    // listen, never called here.
    Router() { svr_sock_ = 0; }

    // Reads one request from STREAM and writes its answer; LAST marks the connection's last request.
    // CLOSED tells whether the request asked for the connection to close; false when nothing was served.
    bool serve(httplib::Stream& stream, bool last, bool& closed) {
#if TAMSU_HTTPLIB_PEER_ADDRESSES
        std::string remote_ip, local_ip;
        int remote_port = 0, local_port = 0;
        stream.get_remote_ip_and_port(remote_ip, remote_port);
        stream.get_local_ip_and_port(local_ip, local_port);
        return process_request(stream, remote_ip, remote_port, local_ip, local_port, last, closed, nullptr);
#else
        return process_request(stream, last, closed, nullptr);
#endif
    }
};

// Inside a handler that reads its body through a content reader: the body of the request being served,
// moved out whole as the front gathered it, so that a large one is not copied again on its way in. None
// when there is none, when it has a Content-Encoding (the reader decodes it), when the reader has begun
// reading it, and outside a handler; the reader then gives what is left.
std::optional<std::string> take_body();

}  // namespace http_front

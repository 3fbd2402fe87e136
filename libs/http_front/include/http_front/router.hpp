#pragma once
// The HTTP library's server used as a router only: the front accepts and reads the connections, and
// hands each whole request to serve() on a worker.
#include <httplib.h>

namespace http_front {

class Router : public httplib::Server {
public:
    // The library's content providers write only while its own listening socket is set. The front owns
    // the real one, so a placeholder stands in: the library uses it only in listen() and stop() after a
    // listen, never called here.
    Router() { svr_sock_ = 0; }

    // Reads one request from STREAM and writes its answer; LAST marks the connection's last request.
    // CLOSED tells whether the request asked for the connection to close; false when nothing was served.
    bool serve(httplib::Stream& stream, bool last, bool& closed) { return process_request(stream, last, closed, nullptr); }
};

}  // namespace http_front

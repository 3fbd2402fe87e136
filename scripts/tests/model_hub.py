#!/usr/bin/python3
"""A model hub on 127.0.0.1 for download_models.sh, answering as the public hub does for large files:
a HEAD or GET of /{repo}/resolve/{main|commit}/{path} carries X-Repo-Commit, X-Linked-Etag (SHA-256)
and X-Linked-Size. The body is served in one of these ways (MODE):
  whole    the file;
  endless  the announced size, then more, forever, with no length announced (chunked);
  slow     2 bytes a second;
  hold     half the file, then nothing until the server ends (MARK is created once the half is sent).
Usage: model_hub.py REPO COMMIT MODE MARK PATH=FILE...; prints the port, serves until killed."""
import hashlib
import http.server
import os
import sys
import time

repo, commit, mode, mark = sys.argv[1:5]
files = {}
for arg in sys.argv[5:]:
    path, file = arg.split("=", 1)
    with open(file, "rb") as f:
        files[path] = f.read()


class Hub(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def found(self):
        prefix = f"/{repo}/resolve/"
        if not self.path.startswith(prefix):
            return None
        revision, _, path = self.path[len(prefix):].partition("/")
        if revision not in ("main", commit) or path not in files:
            return None
        return files[path]

    def head_lines(self, body):
        self.send_header("X-Repo-Commit", commit)
        self.send_header("X-Linked-Etag", '"' + hashlib.sha256(body).hexdigest() + '"')
        self.send_header("X-Linked-Size", str(len(body)))

    # The file asked for with its status line and the hub's headers sent, or None after a 404.
    def start(self):
        body = self.found()
        if body is None:
            self.send_error(404)
            return None
        self.send_response(200)
        self.head_lines(body)
        return body

    def do_HEAD(self):
        body = self.start()
        if body is not None:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        body = self.start()
        if body is None:
            return
        if mode == "whole":
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            if mode == "endless":
                self.chunk(body)
                while True:
                    self.chunk(b"x" * 65536)
            elif mode == "slow":
                for i in range(0, len(body), 2):
                    self.chunk(body[i:i + 2])
                    time.sleep(1)
                self.wfile.write(b"0\r\n\r\n")
            elif mode == "hold":
                self.chunk(body[: len(body) // 2])
                open(mark, "w").close()
                while True:
                    time.sleep(3600)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()

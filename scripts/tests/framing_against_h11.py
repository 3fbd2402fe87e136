#!/usr/bin/env python3
"""Feeds each request framing of a table to h11 (Debian's python3-h11) and to a running server of ours,
and prints whether each took or refused it. A framing h11 refuses must get 400 from ours.

  framing_against_h11.py mcp PORT TOKEN      # `tamsu-dev mcp serve`
  framing_against_h11.py bridge PORT TOKEN   # `tamsu-dev ui serve`

Exit status 1 when a verdict differs from h11's (cases marked lenient excepted: h11 takes them and
HTTP/1.1 allows a server to).
"""
import socket
import sys

import h11

BODY = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'


def chunked(size_line, data=BODY, end=b"0\r\n\r\n", data_end=b"\r\n"):
    return size_line + data + data_end + end


def size(n=len(BODY)):
    return b"%x" % n


# (what, head fields added, body on the wire, lenient)
CASES = [
    ("plain chunked body", b"", chunked(size() + b"\r\n"), False),
    ("chunk extension", b"", chunked(size() + b";a=b\r\n"), False),
    ("chunk size then other text", b"", chunked(size() + b"xyz\r\n"), False),
    ("chunk size, a blank, then text", b"", chunked(size() + b" xyz\r\n"), False),
    ("21 hex digits", b"", chunked(b"0" * (21 - len(size())) + size() + b"\r\n"), False),
    ("chunk line ended by a bare LF", b"", chunked(size() + b"\n"), False),
    ("chunk data ended by a bare LF", b"", chunked(size() + b"\r\n", data_end=b"\n"), False),
    ("bare CR in a chunk line", b"", chunked(size() + b"\r;a\r\n"), False),
    ("trailer line without a colon", b"", chunked(size() + b"\r\n", end=b"0\r\nno colon\r\n\r\n"), False),
    ("NUL in a trailer", b"", chunked(size() + b"\r\n", end=b"0\r\nX-T: a\0b\r\n\r\n"), False),
    ("bare CR in a header value", b"X-A: a\rb\r\n", chunked(size() + b"\r\n"), False),
    ("NUL in a header value", b"X-A: a\0b\r\n", chunked(size() + b"\r\n"), False),
    ("control byte in a header name", b"X-\x01A: a\r\n", chunked(size() + b"\r\n"), False),
    ("second Host header", b"Host: other.example\r\n", chunked(size() + b"\r\n"), False),
]


def request(kind, port, token, fields, body, bare_lf=False):
    path, extra = (b"/mcp", b"") if kind == "mcp" else (b"/ipc/read_settings", b"X-Tamsu-Window: main\r\n")
    lines = [b"POST " + path + b" HTTP/1.1", b"Host: 127.0.0.1:%d" % port, b"Authorization: Bearer " + token.encode(),
             b"Content-Type: application/json", b"Transfer-Encoding: chunked", b"Connection: close"]
    eol = b"\n" if bare_lf else b"\r\n"
    head = eol.join(lines) + eol + extra + fields + eol
    if kind != "mcp":
        body = body.replace(BODY, b"{}" + b" " * (len(BODY) - 2))
    return head + body


def h11_verdict(raw):
    conn = h11.Connection(h11.SERVER)
    conn.receive_data(raw)
    try:
        while True:
            event = conn.next_event()
            if event is h11.NEED_DATA:
                return "incomplete"
            if isinstance(event, h11.EndOfMessage):
                return "takes"
    except h11.RemoteProtocolError:
        return "refuses"


def our_verdict(port, raw):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(raw)
        answer = b""
        while b"\r\n" not in answer:
            piece = s.recv(4096)
            if not piece:
                break
            answer += piece
    status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
    return "refuses" if " 400 " in status + " " else "takes" if " 200 " in status + " " else status


def main():
    kind, port, token = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rows = [(what, request(kind, port, token, fields, body), lenient) for what, fields, body, lenient in CASES]
    rows.append(("head lines ended by a bare LF", request(kind, port, token, b"", chunked(size() + b"\r\n"), bare_lf=True), True))
    differ = 0
    for what, raw, lenient in rows:
        reference, ours = h11_verdict(raw), our_verdict(port, raw)
        same = reference == ours
        differ += 0 if same or lenient else 1
        print(f"{what:34} h11 {reference:10} ours {ours:10} {'same' if same else 'lenient' if lenient else 'DIFFERS'}")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())

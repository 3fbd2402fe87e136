// A webhook receiver on 127.0.0.1 served by Node's http: it records every request and answers it with
// `handle(req, body)` ({status, type, body}), or keeps it waiting while `hold` is on until released.
import { createServer } from "node:http";
import { belowPrefix, privatePrefix } from "./privatePrefix.mjs";

export async function loopback(handle = () => ({ status: 200, body: "{}" })) {
  const requests = [];
  const waiting = [];
  const prefix = privatePrefix();
  const server = createServer((req, res) => {
    const path = belowPrefix(prefix, req, res);
    if (path === null) return;
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, path, headers: req.headers, body });
      const answer = () => {
        const reply = handle(req, body);
        res.writeHead(reply.status, { "Content-Type": reply.type ?? "application/json" });
        res.end(reply.body ?? "");
      };
      if (r.hold) waiting.push(answer);
      else answer();
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const r = {
    base: `http://127.0.0.1:${server.address().port}${prefix}`,
    requests,
    hold: false,
    /** How many requests are being kept waiting. */
    waiting: () => waiting.length,
    /** Answers the oldest waiting request. */
    release: () => waiting.shift()?.(),
    close: () => {
      while (waiting.length) waiting.shift()();
      return new Promise((done) => server.close(done));
    },
  };
  return r;
}

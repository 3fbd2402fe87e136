// A model host on 127.0.0.1 for the download flows: serves files under /hub/NAME, each in a mode
// set by the flow: "ok" (the whole file), "stall" (the first MiB, then a trickle that never ends,
// so the back end keeps reading and sees a cancel) or "missing" (404).
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { readFileSync, writeFileSync } from "node:fs";
import { belowPrefix, privatePrefix } from "./privatePrefix.mjs";

/** A generated Whisper model file (random weights) at `path`; answers its bytes. */
export function generatedWhisper(p, path) {
  execFileSync(p.dev, ["test-model", "whisper", path], { env: p.env, stdio: "ignore" });
  return readFileSync(path);
}

const FIRST_BYTES = 1 << 20;
const TRICKLE_BYTES = 4096;
const TRICKLE_MS = 50;

export async function startModelServer() {
  const files = new Map(); // name -> {body, mode}
  const open = new Set();
  const requests = [];
  const prefix = privatePrefix();
  const server = createServer((req, res) => {
    const url = belowPrefix(prefix, req, res);
    if (url === null) return;
    const name = decodeURIComponent(new URL(url, "http://x").pathname.replace(/^\/hub\//, ""));
    requests.push(name);
    const f = files.get(name);
    if (!f || f.mode === "missing") {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("not here");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(f.body.length) });
    if (f.mode === "ok") {
      res.end(f.body);
      return;
    }
    // "stall": never completes; the client ends it (a cancel) or the server's close does.
    res.write(f.body.subarray(0, FIRST_BYTES));
    let at = FIRST_BYTES;
    const timer = setInterval(() => {
      if (at + TRICKLE_BYTES >= f.body.length) return; // hold the last bytes back
      res.write(f.body.subarray(at, at + TRICKLE_BYTES));
      at += TRICKLE_BYTES;
    }, TRICKLE_MS);
    const done = () => clearInterval(timer);
    res.on("close", done);
    open.add(res);
    res.on("close", () => open.delete(res));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}${prefix}`;
  return {
    hubUrl: `${base}/hub`,
    requests,
    /** Serves `body` as NAME in `mode`. */
    serve(name, body, mode = "ok") {
      files.set(name, { body, mode });
    },
    mode(name, mode) {
      files.get(name).mode = mode;
    },
    /** A digests file naming each served file's SHA-256, for `ui serve --digests`. */
    writeDigests(path) {
      const out = {};
      for (const [name, f] of files) out[name] = createHash("sha256").update(f.body).digest("hex");
      writeFileSync(path, JSON.stringify(out));
      return path;
    },
    async close() {
      for (const res of open) res.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

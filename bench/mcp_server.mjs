// MCP server benchmark: 200 concurrent "tools/call" of get_transcript, each on its own connection, over
// 200 imported sessions with 60 KB transcripts, against `tamsu-dev mcp serve` and, in the same run,
// against the MCP SDK's own McpServer (stateless Streamable HTTP with JSON answers) serving a
// get_transcript that reads the same files; ten rounds each. Reports p50 and p95 of both and the peak
// memory of our process. Targets: our p95 under 200 ms and no higher than the SDK server's.
//   TAMSU_DEV=build/tools/tamsu-dev/tamsu-dev node bench/mcp_server.mjs
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { request, createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// The SDK as the front end pins it.
const sdk = createRequire(join(here, "..", "frontend", "package.json"));

const SESSIONS = 200;
const CONCURRENT = 200;
const ROUNDS = 10;
const TRANSCRIPT_BYTES = 60 * 1024;
const PASS = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";

// The SDK server, in a process of its own: node mcp_server.mjs --sdk-server PROFILE PORT
async function sdkServerMain(profile, port) {
  const { McpServer } = sdk("@modelcontextprotocol/sdk/server/mcp.js");
  const { StreamableHTTPServerTransport } = sdk("@modelcontextprotocol/sdk/server/streamableHttp.js");
  const { z } = sdk("zod");
  const { readFile } = await import("node:fs/promises");
  const serverFor = () => {
    const server = new McpServer({ name: "sdk-bench", version: "1.0.0" });
    server.registerTool("get_transcript", { description: "transcript", inputSchema: { session_id: z.string() } }, async ({ session_id }) => ({
      content: [{ type: "text", text: await readFile(join(profile, "sessions", session_id, "transcript.md"), "utf8") }],
    }));
    return server;
  };
  createHttpServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const server = serverFor();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    res.on("close", () => (transport.close(), server.close()));
    await server.connect(transport);
    await transport.handleRequest(req, res, JSON.parse(Buffer.concat(chunks).toString("utf8")));
  }).listen(Number(port), "127.0.0.1", () => console.log("ready"));
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One POST on a connection of its own; resolves with [status, body, milliseconds].
function post(port, token, body) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const req = request(
      {
        host: "127.0.0.1",
        port,
        path: "/mcp",
        method: "POST",
        agent: false,
        headers: {
          Authorization: `Bearer ${token}`,
          "Content-Type": "application/json",
          Accept: "application/json, text/event-stream",
          Connection: "close",
          "Content-Length": Buffer.byteLength(body),
        },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve([res.statusCode, Buffer.concat(chunks).toString("utf8"), Number(process.hrtime.bigint() - started) / 1e6]));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

const call = (id, name, args) => JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } });

function transcript(n) {
  const speakers = ["Alice", "Bob", "Chandra", "Dmitri"];
  const lines = [];
  for (let i = 0, size = 0; size < TRANSCRIPT_BYTES; i++) {
    const line = `**${speakers[i % 4]}:** Item ${i} of meeting ${n}: we went over the release plan, the open bugs and who follows up on the customer calls this week.`;
    lines.push(line);
    size += line.length + 2;
  }
  return lines.join("\n\n");
}

// The system's count of connections dropped because a listening socket's queue was full (all sockets).
function listenOverflows() {
  const [names, values] = readFileSync("/proc/net/netstat", "utf8").split("\n").filter((l) => l.startsWith("TcpExt:")).map((l) => l.split(/\s+/));
  return Number(values[names.indexOf("ListenOverflows")]);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function rounds(port, token, ids, check) {
  const times = [];
  const overflowsBefore = listenOverflows();
  for (let r = 0; r < ROUNDS; r++) {
    const answers = await Promise.all(ids.slice(0, CONCURRENT).map((id, i) => post(port, token, call(i + 1, "get_transcript", { session_id: id }))));
    for (const [status, body, ms] of answers) {
      if (status !== 200 || !check(body)) throw new Error(`bad answer ${status}: ${body.slice(0, 200)}`);
      times.push(ms);
    }
  }
  times.sort((a, b) => a - b);
  return {
    p50_ms: +percentile(times, 50).toFixed(1),
    p95_ms: +percentile(times, 95).toFixed(1),
    listen_overflows: listenOverflows() - overflowsBefore,
  };
}

async function main() {
  const dev = process.env.TAMSU_DEV;
  if (!dev) throw new Error("set TAMSU_DEV to the tamsu-dev binary");
  const root = mkdtempSync(join(tmpdir(), "tamsu-bench-mcp-"));
  const profile = join(root, "profile");
  const env = { ...process.env, HOME: root, XDG_CONFIG_HOME: join(root, "config"), TAMSU_PROFILE_DIR: "", TAMSU_VAULT_PASSPHRASE: PASS };
  const port = await freePort();
  execFileSync("mkdir", ["-p", profile]);
  execFileSync(dev, ["settings", "machine-save", "--profile", profile], { env, input: JSON.stringify({ mcp_enabled: true, mcp_port: port, mcp_allow_write: true }) });
  execFileSync(dev, ["vault", "init", "--profile", profile], { env, stdio: ["ignore", "ignore", "inherit"] });
  const ours = spawn(dev, ["mcp", "serve", "--profile", profile, "--wait"], { env, stdio: ["pipe", "pipe", "ignore"] });
  let sdkServer;
  try {
    const status = JSON.parse(await new Promise((resolve) => createInterface({ input: ours.stdout }).once("line", resolve)));
    const ids = [];
    for (let n = 0; n < SESSIONS; ) {
      const [code, body] = await post(port, status.token, call(n, "import_session", { title: `Weekly sync ${n}`, transcript_md: transcript(n) }));
      const id = /session ([A-Za-z0-9._-]+)/.exec(JSON.parse(body).result?.content?.[0]?.text ?? "")?.[1];
      // Session ids carry the second of the import, and only so many fit in one.
      if (body.includes("File exists")) await new Promise((r) => setTimeout(r, 1000));
      else if (code !== 200 || !id) throw new Error(`import failed: ${body}`);
      else (ids.push(id), n++);
    }
    const bytes = readFileSync(join(profile, "sessions", ids[0], "transcript.md")).length;
    const holds = (body) => body.includes("release plan");
    // One warm-up round each, then the measured rounds.
    await post(port, status.token, call(0, "get_transcript", { session_id: ids[0] }));
    const tamsu = await rounds(port, status.token, ids, holds);
    const peak = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${ours.pid}/status`, "utf8"))[1];

    const sdkPort = await freePort();
    sdkServer = spawn(process.execPath, [fileURLToPath(import.meta.url), "--sdk-server", profile, String(sdkPort)], { stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((resolve) => createInterface({ input: sdkServer.stdout }).once("line", resolve));
    await post(sdkPort, "", call(0, "get_transcript", { session_id: ids[0] }));
    const reference = await rounds(sdkPort, "", ids, holds);

    const result = {
      sessions: SESSIONS,
      transcript_bytes: bytes,
      concurrent: CONCURRENT,
      rounds: ROUNDS,
      tamsu: { ...tamsu, peak_rss_kib: Number(peak) },
      sdk_server: reference,
      targets: { p95_under_200ms: tamsu.p95_ms < 200, p95_not_above_sdk: tamsu.p95_ms <= reference.p95_ms },
    };
    console.log(JSON.stringify(result, null, 2));
  } finally {
    ours.kill("SIGTERM");
    sdkServer?.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  }
}

if (process.argv[2] === "--sdk-server") await sdkServerMain(process.argv[3], process.argv[4]);
else await main();

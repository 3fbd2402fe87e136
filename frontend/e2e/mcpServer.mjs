// The MCP server driven from outside with the SDK's own client: `tamsu-dev mcp serve` on a passphrase
// profile (the tools, an import that the next listing shows, a wrong token, a new token), then
// `tamsu-dev ui serve` as the program starts it, on a machine-mode and on a passphrase profile.
// Run with TAMSU_DEV set to the tamsu-dev binary.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { createConnection } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Profile, freePort, readyProfile, setMachineSettings, endProcess, until } from "./harness.mjs";
import { connect, httpStatus } from "./mcpClient.mjs";

const dev = process.env.TAMSU_DEV;
const PASS = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";
const READ_TOOLS = ["list_sessions", "list_tags", "get_transcript", "get_summary", "search_meetings"];

function refused(port) {
  return new Promise((resolve) => {
    const c = createConnection({ host: "127.0.0.1", port });
    c.once("connect", () => (c.destroy(), resolve(false)));
    c.once("error", (e) => resolve(e.code === "ECONNREFUSED"));
  });
}

// `mcp serve` answering one line of standard input at a time.
class McpServe {
  constructor(profile, env, extra = []) {
    this.child = spawn(dev, ["mcp", "serve", "--profile", profile.dir, "--wait", ...extra], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.stderr = "";
    this.child.stderr.on("data", (d) => (this.stderr += d));
    this.lines = [];
    this.waiting = null;
    createInterface({ input: this.child.stdout }).on("line", (l) => {
      if (this.waiting) (this.waiting(l), (this.waiting = null));
      else this.lines.push(l);
    });
  }
  next() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("mcp serve gave no line: " + this.stderr)), 30000);
      this.waiting = (l) => (clearTimeout(timer), resolve(l));
    });
  }
  send(line) {
    this.child.stdin.write(line + "\n");
    return this.next();
  }
}

// The status `mcp serve` reports first on a profile (used beside a running program to read its token).
function statusOf(profile, env) {
  const out = execFileSync(dev, ["mcp", "serve", "--profile", profile.dir], { env, input: "", encoding: "utf8", stdio: ["pipe", "pipe", "pipe"] });
  return JSON.parse(out.split("\n")[0]);
}

async function connectFails(endpoint, token) {
  try {
    const c = await connect(endpoint, token);
    await c.close();
    return null;
  } catch (e) {
    return httpStatus(e);
  }
}

const text = (result) => (assert.equal(result.content.length, 1), assert.equal(result.content[0].type, "text"), result.content[0].text);

async function servedProfile() {
  const p = new Profile(dev);
  readyProfile(p, PASS);
  const port = await freePort();
  setMachineSettings(p, { mcp_enabled: true, mcp_port: port, mcp_allow_write: true });
  const env = { ...p.env, TAMSU_VAULT_PASSPHRASE: PASS };
  const serve = new McpServe(p, env);
  try {
    const status = JSON.parse(await serve.next());
    assert.equal(status.running, true);
    assert.equal(status.endpoint, `http://127.0.0.1:${port}/mcp`);
    const client = await connect(status.endpoint, status.token);
    const listed = await client.listTools();
    assert.deepEqual(listed.tools.map((t) => t.name), [...READ_TOOLS, "import_session"]);

    const imported = await client.callTool({
      name: "import_session",
      arguments: { title: "Roadmap sync", transcript_md: "**Alice:** Ship Friday.\n\n**Bob:** Agreed.", summary_md: "## TL;DR\nShipping Friday." },
    });
    assert.equal(imported.isError, false, text(imported));
    const id = /session ([A-Za-z0-9._-]+)/.exec(text(imported))?.[1];
    assert.ok(id, text(imported));
    const sessions = JSON.parse(text(await client.callTool({ name: "list_sessions", arguments: {} })));
    assert.ok(sessions.some((s) => s.session_id === id), JSON.stringify(sessions));
    assert.ok(Array.isArray(JSON.parse(text(await client.callTool({ name: "list_tags", arguments: {} })))));
    assert.match(text(await client.callTool({ name: "get_transcript", arguments: { session_id: id } })), /Ship Friday/);
    assert.match(text(await client.callTool({ name: "get_summary", arguments: { session_id: id } })), /Shipping Friday/);
    const search = await client.callTool({ name: "search_meetings", arguments: { query: "when do we ship" } });
    assert.equal(typeof text(search), "string");
    const missing = await client.callTool({ name: "get_transcript", arguments: { session_id: "no-such-session" } });
    assert.equal(missing.isError, true);
    await client.close();

    assert.equal(await connectFails(status.endpoint, "wrong"), 401);

    const renewed = JSON.parse(await serve.send("regenerate-token"));
    assert.notEqual(renewed.token, status.token);
    assert.equal(renewed.port, port);
    assert.equal(await connectFails(status.endpoint, status.token), 401);
    assert.equal(await connectFails(status.endpoint, renewed.token), null);
    assert.equal(await serve.send(`port-available ${port}`), "true");

    // Locked again: the server keeps running, the status hides the token, every tool call answers the
    // locked-vault failure as a successful (HTTP 200) answer.
    assert.equal(await serve.send("lock"), "null");
    const locked = JSON.parse(await serve.send("status"));
    assert.deepEqual([locked.running, locked.token, locked.claude_command], [true, "", ""]);
    const client2 = await connect(status.endpoint, renewed.token);
    const refusal = await client2.callTool({ name: "list_sessions", arguments: {} });
    assert.equal(refusal.isError, true);
    assert.match(text(refusal), /locked/i);
    await client2.close();
  } finally {
    await endProcess(serve.child, 10000);
    await p.end();
  }
  assert.ok(await refused(port), "the port is free once mcp serve has ended");
}

// Locked at start: apply defers the start; the unlock starts it.
async function lockedAtStart() {
  const p = new Profile(dev);
  readyProfile(p, PASS);
  const port = await freePort();
  setMachineSettings(p, { mcp_enabled: true, mcp_port: port });
  const serve = new McpServe(p, { ...p.env, TAMSU_VAULT_PASSPHRASE: PASS }, ["--locked"]);
  try {
    await serve.next();
    const deferred = JSON.parse(await serve.send("apply"));
    assert.deepEqual([deferred.running, deferred.token, deferred.claude_command], [false, "", ""]);
    assert.match(serve.stderr, /INFO app_core::mcp::server mcp: enabled but vault locked; deferring start until unlock/);
    assert.ok(await refused(port));
    assert.equal(await serve.send("unlock"), "null");
    const started = JSON.parse(await serve.send("status"));
    assert.equal(started.running, true);
    const client = await connect(started.endpoint, started.token);
    assert.deepEqual((await client.listTools()).tools.map((t) => t.name), READ_TOOLS);
    await client.close();
  } finally {
    await endProcess(serve.child, 10000);
    await p.end();
  }
}

async function programStartsTheServer(vault) {
  const p = new Profile(dev);
  readyProfile(p, vault);
  const port = await freePort();
  setMachineSettings(p, { mcp_enabled: true, mcp_port: port });
  try {
    await p.serve();
    const env = vault === "machine" ? p.env : { ...p.env, TAMSU_VAULT_PASSPHRASE: PASS };
    if (vault !== "machine") {
      const logs = join(p.dir, "logs");
      const logged = () => readdirSync(logs).some((f) => readFileSync(join(logs, f), "utf8").includes("mcp: enabled but vault locked; deferring start until unlock"));
      await until(logged, "the deferral line");
      assert.ok(await refused(port));
      const r = await fetch(`${p.origin}/ipc/unlock_vault`, {
        method: "POST",
        headers: { Authorization: `Bearer ${p.token}`, "X-Tamsu-Window": "main", "Content-Type": "application/json" },
        body: JSON.stringify({ passphrase: PASS }),
      });
      assert.equal(r.status, 200, await r.text());
    }
    // The program holds the port, so this second look only reads the status and its token.
    const status = statusOf(p, env);
    assert.equal(status.endpoint, `http://127.0.0.1:${port}/mcp`);
    const client = await until(() => connect(status.endpoint, status.token).catch(() => null), "the program's MCP server");
    assert.deepEqual((await client.listTools()).tools.map((t) => t.name), READ_TOOLS);
    await client.close();
    const exited = new Promise((r) => p.server.once("exit", (code, signal) => r({ code, signal })));
    p.server.kill("SIGTERM");
    assert.deepEqual(await exited, { code: 0, signal: null });
    assert.ok(await refused(port), "the port is free once the program has ended");
  } finally {
    await p.end();
  }
}

await servedProfile();
await lockedAtStart();
await programStartsTheServer("machine");
await programStartsTheServer(PASS);
console.log("mcp server: ok");

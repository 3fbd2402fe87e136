// The MCP section: switching the server on, its port rule, the masked connect command and a new token,
// checked against the running endpoint with a JSON-RPC initialize.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { freePort, pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";

const RULE = "Port must be a whole number from 1024 to 65535.";

/** A port taken by a listener until `close`. */
async function heldPort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

async function initialize(endpoint, token) {
  const r = await fetch(endpoint, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
    body: JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "flow", version: "1" } },
    }),
  });
  return { status: r.status, body: await r.text() };
}

const clipboard = async (p) => (await (await fetch(`${p.origin}/shell/state`, { headers: { Authorization: `Bearer ${p.token}` } })).json()).clipboard;
const tokenOf = (command) => /Bearer ([^\s"]+)/.exec(command)[1];

async function commitPort(page, text) {
  await page.fill(".mcp__port", text);
  await page.press(".mcp__port", "Enter");
}

flow("mcp: enable, the port rule, a taken port, the masked command, a new token refusing the old one, a locked vault", async (ctx, p) => {
  readyProfile(p, "a-long-enough-flow-passphrase-42");
  await p.serve();
  const page = await openPage(ctx, p);
  await page.fill("#unlock-pass", "a-long-enough-flow-passphrase-42");
  await page.click('button:has-text("Unlock")');
  await page.click('.rail button.nav-item:has-text("Settings")');
  await page.click('.settings-tab:text-is("MCP")');
  await page.waitForSelector(".mcp__port");
  const applies = [];
  page.on("request", (r) => r.url().endsWith("/ipc/mcp_apply") && applies.push(r.url()));

  // A port change while the server is off is stored without applying anything.
  const free = await freePort();
  await commitPort(page, String(free));
  await until(() => p.command("machine_settings").settings.mcp_port === free, "the new port stored");
  assert.equal(applies.length, 0);

  for (const bad of ["80", "70000", "1234.5", ""]) {
    await commitPort(page, bad);
    await page.waitForSelector(`.mcp__error:text-is("${RULE}")`);
    assert.equal(await page.inputValue(".mcp__port"), String(free), `field restored after ${bad}`);
  }
  const held = await heldPort();
  try {
    await commitPort(page, String(held.port));
    await page.waitForSelector(`.mcp__error:text-is("Port ${held.port} is already in use — pick another.")`);
    assert.equal(await page.inputValue(".mcp__port"), String(free));
  } finally {
    await held.close();
  }
  // The stored port again clears the message.
  await commitPort(page, String(free));
  await until(async () => (await page.$(".mcp__error")) === null, "the error cleared");

  await page.check(".mcp__enable");
  const endpoint = `http://127.0.0.1:${free}/mcp`;
  await page.waitForSelector(`.mcp__status:text-is("Running at ${endpoint}")`);
  const shown = await page.textContent(".mcp__command");
  assert.match(shown, /Bearer ••••••••"$/);
  await page.click('button:has-text("Copy command")');
  await page.waitForSelector('button:has-text("Copied ✓")');
  const command = await clipboard(p);
  assert.equal(command.replace(tokenOf(command), "••••••••"), shown);
  const first = tokenOf(command);
  assert.ok(!(await page.content()).includes(first), "the token stays off the page until asked");
  assert.equal((await initialize(endpoint, first)).status, 200);
  await page.click('button:has-text("Show token")');
  assert.equal(await page.textContent(".mcp__command"), command);

  await page.click('button:has-text("Regenerate token")');
  await page.waitForFunction(() => /Bearer ••••••••"$/.test(document.querySelector(".mcp__command")?.textContent ?? ""));
  await page.waitForSelector('button:has-text("Copy command"):not([disabled])');
  await page.click('button:has-text("Copy command")');
  await until(async () => (await clipboard(p)) !== command, "the new command copied");
  const second = tokenOf(await clipboard(p));
  assert.notEqual(second, first);
  assert.equal((await initialize(endpoint, first)).status, 401);
  const ok = await initialize(endpoint, second);
  assert.equal(ok.status, 200);
  assert.match(ok.body, /protocolVersion/);

  const [status] = await pageInvoke(page, "lock_vault");
  assert.equal(status, 200);
  await page.click('.settings-tab:text-is("Display")');
  await page.click('.settings-tab:text-is("MCP")');
  await page.waitForSelector(".mcp__locked");
  assert.equal(await page.$(".mcp__command"), null);
});

// Runs `tamsu-dev ui serve` on a fresh profile (its own HOME and XDG folders) and opens pages of it in
// Debian's chromium. Each flow gets its own server, profile and browser context.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// WebKitGTK's user agent: no "Chrome/", so a level meter asks the back end to measure the source.
export const WEBKIT_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_FLAGS });
}

/** A chromium whose microphones are those of the private sound server `pulse` (with further flags,
 * such as how a permission prompt is answered). */
export function launchBrowserOn(pulse, flags = []) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_FLAGS, ...flags],
    env: { ...process.env, PULSE_SERVER: pulse.server },
  });
}

export class Profile {
  constructor(dev) {
    this.dev = dev;
    this.root = mkdtempSync(join(tmpdir(), "tamsu-e2e-"));
    this.dir = join(this.root, "profile");
    mkdirSync(this.dir);
    for (const d of ["home", "config", "data", "runtime"]) mkdirSync(join(this.root, d), { mode: 0o700 });
    this.env = {
      ...process.env,
      HOME: join(this.root, "home"),
      XDG_CONFIG_HOME: join(this.root, "config"),
      XDG_DATA_HOME: join(this.root, "data"),
      XDG_RUNTIME_DIR: join(this.root, "runtime"),
      TAMSU_PROFILE_DIR: "",
    };
  }

  /** Runs one command on the profile outside the page; answers its JSON value. */
  command(name, args = {}) {
    const out = execFileSync(this.dev, ["command", name, JSON.stringify(args), "--profile", this.dir], {
      env: this.env,
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
    });
    return out.trim() === "" ? null : JSON.parse(out);
  }

  /** Starts the bridge (extra arguments go to `ui serve`, such as ["--server", S]). */
  async serve(extraArgs = []) {
    this.server = spawn(this.dev, ["ui", "serve", "--profile", this.dir, ...extraArgs], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.stderr = "";
    this.server.stderr.on("data", (d) => (this.stderr += d));
    const lines = createInterface({ input: this.server.stdout });
    const first = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("ui serve did not start: " + this.stderr)), 30000);
      lines.once("line", (l) => {
        clearTimeout(timer);
        resolve(l);
      });
      this.server.once("exit", (code) => reject(new Error(`ui serve exited ${code}: ${this.stderr}`)));
    });
    const { url, token } = JSON.parse(first);
    this.url = url;
    this.token = token;
    this.origin = new URL(url).origin;
  }

  pageUrl(label) {
    return `${this.origin}/?window=${label}#token=${this.token}`;
  }

  /** Ends the running bridge, leaving the profile's files. */
  stopServer() {
    return endProcess(this.server, 10000);
  }

  /** Ends the running bridge as a user's quit does, waiting for its own end (a restart must not find it). */
  endServer() {
    return awaitEnd(this.server);
  }

  /** Ends the bridge; a flow that starts more for the profile wraps this to end that too. */
  async stop() {
    await this.stopServer();
  }

  /** Removes the profile's files, once stop() has ended everything a flow started for the profile:
   * a process still writing there makes the removal fail. */
  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }

  /** The clean-up at a flow's end: stop(), as a flow may have wrapped it, then remove(). */
  async end() {
    await this.stop();
    this.remove();
  }
}

/** Asks a child to end (SIGTERM), kills it when it has not ended after `graceMs`, and returns once it is gone. */
export async function endProcess(child, graceMs) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await Promise.race([exited, new Promise((r) => setTimeout(r, graceMs))]);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  await exited;
}

/** Asks a child to end (SIGTERM) and waits for its own end, however long a busy machine makes it. */
export async function awaitEnd(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await exited;
}

/** Passes every gate: terms, consent, bootstrap record, and a vault of the given kind. */
export function readyProfile(p, vault = "machine") {
  p.command("accept_eula");
  p.command("accept_consent");
  p.command("bootstrap_set", { profileDir: p.dir });
  // No update checks: tests reach nothing beyond 127.0.0.1.
  p.command("write_settings", { settings: { ...p.command("read_settings"), auto_update_check: false } });
  if (vault === "machine") p.command("init_vault_machine_mode");
  else if (vault) p.command("init_vault", { passphrase: vault });
}

/** Changes machine settings as the page does: the whole record with the given fields replaced. */
export function setMachineSettings(p, fields) {
  const current = p.command("machine_settings");
  p.command("update_machine_settings", { settings: { ...current.settings, ...fields } });
}

/** Calls the bridge from inside a page, as that window. */
export function pageInvoke(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      const label = new URLSearchParams(location.search).get("window") ?? "main";
      const r = await fetch(`/ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "X-Tamsu-Window": label, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return [r.status, JSON.parse(await r.text())];
    },
    [name, args],
  );
}

export const emitFrom = (page, event, payload) => pageInvoke(page, "plugin:event|emit", { event, payload });

/**
 * A port on 127.0.0.1 that no server listens on right now, for a server that must be given a fixed
 * port. It lies below the kernel's ephemeral range (ip_local_port_range), which every port-0 listener and
 * outgoing connection on the machine draws from, so none of those takes it before our server binds.
 */
export async function freePort() {
  let low = 32768;
  try {
    low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || low;
  } catch {
    // Not Linux's proc: the usual start of the range.
  }
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = 10000 + Math.floor(Math.random() * Math.max(1, low - 10000));
    const free = await new Promise((resolve) => {
      const s = createServer();
      s.once("error", () => resolve(false));
      s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port below the ephemeral range");
}

/** Waits for `fn` to answer a truthy value. `ms` only bounds a wait for a state that never comes: a
 * busy machine (the flows run side by side, some behind a sanitizer build) can take long to reach it. */
export async function until(fn, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

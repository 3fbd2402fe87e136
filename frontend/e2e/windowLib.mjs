// The program in its real WebKitGTK windows: a private X server, and `tamsu-dev ui window` on a
// profile, driven by lines on its standard input (see that command for the lines).
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { endProcess } from "./harness.mjs";

/** An Xvfb of its own; answers { display, stop }. */
export async function privateDisplay() {
  const server = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb reported no display within 30 s")), 30_000);
    server.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    server.once("exit", (code) => reject(new Error(`Xvfb exited ${code}`)));
  });
  return { display: `:${number}`, stop: () => endProcess(server, 3000) };
}

/** A page function that calls a command of the window's own bridge; answers its value or throws its error. */
export const CALL = "const call = async (n, a = {}) => { const r = await fetch('/ipc/' + n, {method: 'POST', body: JSON.stringify(a)}); const t = await r.text(); if (!r.ok) throw new Error(t); return JSON.parse(t); };";

export class ProgramWindow {
  /** Starts the window on the profile and waits until its main page is ready. */
  static async start(p, display, extraArgs = []) {
    const w = new ProgramWindow();
    w.child = spawn(p.dev, ["ui", "window", "--profile", p.dir, ...extraArgs], {
      env: { ...p.env, DISPLAY: display, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1", DBUS_SESSION_BUS_ADDRESS: "disabled:", WAYLAND_DISPLAY: "" },
      stdio: ["pipe", "pipe", "pipe"],
    });
    w.stderr = "";
    w.child.stderr.on("data", (d) => (w.stderr += d));
    w.exited = new Promise((resolve) => w.child.once("exit", (code, signal) => resolve({ code, signal, at: Date.now() })));
    w.pending = [];
    w.lines = [];
    createInterface({ input: w.child.stdout }).on("line", (l) => {
      const waiter = w.pending.shift();
      if (waiter) waiter(l);
      else w.lines.push(l);
    });
    const first = await Promise.race([
      w.nextLine(),
      w.exited.then((e) => Promise.reject(new Error(`ui window exited ${e.code}/${e.signal}: ${w.stderr}`))),
      new Promise((_, reject) => setTimeout(() => reject(new Error("ui window was not ready within 120 s: " + w.stderr)), 120_000)),
    ]);
    w.ready = JSON.parse(first);
    return w;
  }

  nextLine() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve) => this.pending.push(resolve));
  }

  /** Writes one driver line without waiting for its answer (for lines that end the program). */
  write(line) {
    this.child.stdin.write(line + "\n");
  }

  /** Sends one driver line and answers its JSON line. */
  async send(line) {
    const answer = this.nextLine();
    this.write(line);
    const text = await Promise.race([answer, this.exited.then((e) => Promise.reject(new Error(`ui window exited ${e.code}: ${this.stderr}`)))]);
    return JSON.parse(text);
  }

  /** Runs BODY (one line of script) as an async function in window LABEL; throws the page's error. */
  async js(label, body) {
    const r = await this.send(`js ${label} ${body.replace(/\n/g, " ")}`);
    if (r && typeof r === "object" && !Array.isArray(r) && "error" in r) throw new Error(`${label}: ${r.error}`);
    return r;
  }

  async stop() {
    await endProcess(this.child, 10_000);
  }
}

/** The profile's log so far. */
export function profileLog(p) {
  const dir = join(p.dir, "logs");
  if (!existsSync(dir)) return "";
  return readdirSync(dir)
    .sort()
    .map((f) => readFileSync(join(dir, f), "utf8"))
    .join("");
}

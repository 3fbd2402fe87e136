// A private PulseAudio daemon for the gate flows: its own folder and socket, one microphone playing a tone.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { until } from "./harness.mjs";

export class PrivatePulse {
  constructor(root) {
    this.dir = join(root, "pulse");
    mkdirSync(this.dir, { recursive: true, mode: 0o700 });
    this.socket = join(this.dir, "native");
    this.env = { ...process.env, HOME: this.dir, XDG_RUNTIME_DIR: this.dir, PULSE_SERVER: this.server() };
    this.children = [];
  }

  server() {
    return `unix:${this.socket}`;
  }

  async start() {
    const script = join(this.dir, "daemon.pa");
    writeFileSync(script, `load-module module-native-protocol-unix auth-anonymous=1 socket=${this.socket}\n`);
    this.daemon = spawn("pulseaudio", ["-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"], {
      env: this.env,
      stdio: "ignore",
    });
    this.children.push(this.daemon);
    await until(() => existsSync(this.socket) && this.pactl("info") !== null, "the private sound server", 10000);
  }

  pactl(...args) {
    try {
      return execFileSync("pactl", args, { env: this.env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 10000 });
    } catch {
      return null;
    }
  }

  /** A microphone `name` fed by a 440 Hz tone that swells and fades once a second (a null sink's monitor, remapped as a source). */
  addToneMic(name, description, seconds = 120) {
    const wav = join(this.dir, `${name}.wav`);
    execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", String(seconds), "sine", "440", "vol", "0.5", "tremolo", "1", "100"]);
    const feed = `${name}_feed`;
    this.pactl("load-module", "module-null-sink", `sink_name=${feed}`, `sink_properties=device.description=${name}-feed`);
    this.pactl("load-module", "module-remap-source", `master=${feed}.monitor`, `source_name=${name}`, `source_properties=device.description=${description}`);
    this.children.push(spawn("paplay", [`--device=${feed}`, wav], { env: this.env, stdio: "ignore" }));
  }

  /** Stops the players and the daemon, each by its own process. */
  async stop() {
    for (const c of this.children.reverse()) {
      if (c.exitCode !== null || c.signalCode !== null) continue;
      const exited = new Promise((r) => c.once("exit", r));
      c.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (c.exitCode === null && c.signalCode === null) c.kill("SIGKILL");
    }
  }
}

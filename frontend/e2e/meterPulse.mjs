// A private PulseAudio daemon for the meters' flows: its own socket in a temporary folder, never the
// machine's sound server, and a virtual microphone fed with a steady tone.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { until } from "./harness.mjs";

const run = promisify(execFile);

/** A 16 kHz mono 16-bit WAV of a sine at `amplitude` (0..1) lasting `seconds`. */
function toneWav(seconds, hz, amplitude) {
  const rate = 16000;
  const n = rate * seconds;
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * amplitude * 32767), 44 + i * 2);
  return b;
}

export class MeterPulse {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "tamsu-meter-pulse-"));
    this.server = `unix:${join(this.dir, "native")}`;
    this.env = { ...process.env, HOME: this.dir, XDG_RUNTIME_DIR: this.dir, PULSE_SERVER: this.server };
    this.feeders = [];
  }

  async start() {
    const script = join(this.dir, "daemon.pa");
    writeFileSync(script, `load-module module-native-protocol-unix auth-anonymous=1 socket=${join(this.dir, "native")}\n`);
    this.log = "";
    this.daemon = spawn(
      "pulseaudio",
      ["-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"],
      { env: this.env, stdio: ["ignore", "ignore", "pipe"] },
    );
    this.daemon.stderr.on("data", (d) => (this.log += d));
    await until(
      async () => {
        if (this.daemon.exitCode !== null) throw new Error(`pulseaudio exited at start: ${this.log}`);
        return this.pactl("info").then(
          () => true,
          () => false,
        );
      },
      "the private sound server",
      10000,
    );
  }

  pactl(...args) {
    return run("pactl", args, { env: this.env, timeout: 10000 }).then((r) => r.stdout.trim());
  }

  /** A source named `name` with `description` that hears a tone of `amplitude` until `stopFeeds`. */
  async virtualMic(name, description, amplitude) {
    // Module arguments are one string; a value with spaces is quoted inside it.
    await this.pactl("load-module", "module-null-sink", `sink_name=${name}_feed sink_properties='device.description="${description} feed"'`);
    await this.pactl(
      "load-module",
      "module-remap-source",
      `master=${name}_feed.monitor source_name=${name} source_properties='device.description="${description}"'`,
    );
    const wav = join(this.dir, `${name}.wav`);
    writeFileSync(wav, toneWav(120, 440, amplitude));
    const feeder = spawn("paplay", [`--device=${name}_feed`, wav], { env: this.env, stdio: "ignore" });
    this.feeders.push(feeder);
  }

  stopFeeds() {
    for (const f of this.feeders.splice(0)) if (f.exitCode === null) f.kill("SIGTERM");
  }

  async stop() {
    this.stopFeeds();
    if (this.daemon && this.daemon.exitCode === null) {
      const exited = new Promise((r) => this.daemon.once("exit", r));
      this.daemon.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (this.daemon.exitCode === null) this.daemon.kill("SIGKILL");
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}

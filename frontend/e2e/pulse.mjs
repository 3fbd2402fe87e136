// A private sound server for browser flows: its own `pulseaudio` daemon in a fresh folder with an
// anonymous native socket, speakers as a null sink, microphones as null-sink monitors remapped as
// sources, fed with generated WAV files. Nothing reaches the machine's own sound server.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { endProcess } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function socketAccepts(path) {
  return new Promise((resolve) => {
    const s = connect(path);
    s.once("connect", () => {
      s.destroy();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}

function onPath(program) {
  try {
    execFileSync("sh", ["-c", `command -v ${program}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// Variables that could point a child at another server or session.
function childEnv(extra) {
  const env = {};
  for (const [k, v] of Object.entries(process.env))
    if (!["HOME", "XDG_RUNTIME_DIR", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"].includes(k) && !k.startsWith("PULSE_")) env[k] = v;
  return { ...env, ...extra };
}

export class PrivatePulse {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "tamsu-pulse-"));
    this.socket = join(this.dir, "native");
    this.players = [];
  }

  /** Starts the daemon and waits (at most 10 s) until its socket accepts. */
  static async start() {
    const p = new PrivatePulse();
    const script = join(p.dir, "daemon.pa");
    writeFileSync(script, `load-module module-native-protocol-unix auth-anonymous=1 socket=${p.socket}\n`);
    const log = openSync(join(p.dir, "daemon.log"), "a");
    p.daemon = spawn(
      "pulseaudio",
      ["-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"],
      { env: p.env(), stdio: ["ignore", log, log] },
    );
    const end = Date.now() + 10_000;
    while (!(await socketAccepts(p.socket))) {
      if (p.daemon.exitCode !== null) throw new Error("pulseaudio exited at start: " + p.log());
      if (Date.now() > end) throw new Error("pulseaudio did not open its socket within 10 s");
      await sleep(20);
    }
    return p;
  }

  /** What clients pass as the server. */
  get server() {
    return `unix:${this.socket}`;
  }

  env(extra = {}) {
    return childEnv({ HOME: this.dir, XDG_RUNTIME_DIR: this.dir, PULSE_SERVER: this.server, ...extra });
  }

  log() {
    return existsSync(join(this.dir, "daemon.log")) ? readFileSync(join(this.dir, "daemon.log"), "utf8") : "";
  }

  pactl(...args) {
    return execFileSync("pactl", args, { env: this.env(), encoding: "utf8", timeout: 10_000 }).trim();
  }

  loadNullSink(name, description, properties = "") {
    return Number(this.pactl("load-module", "module-null-sink", `sink_name=${name}`, `sink_properties='device.description="${description}" ${properties}'`));
  }

  /** The default output ("speakers"), whose monitor the recorder captures as the system track. */
  speakers(name = "speakers", description = "Speakers") {
    this.loadNullSink(name, description, "device.form_factor=speaker");
    this.pactl("set-default-sink", name);
    return name;
  }

  /** A microphone named `name`; what is played into `feed` is what it hears. */
  virtualMic(name, description) {
    const feed = `${name}_feed`;
    this.loadNullSink(feed, `${description} feed`);
    this.pactl(
      "load-module",
      "module-remap-source",
      `master=${feed}.monitor`,
      `source_name=${name}`,
      `source_properties='device.description="${description}"'`,
    );
    return { name, feed, description };
  }

  /** Plays a WAV once into a sink; answers the player's exit. */
  play(sink, wav) {
    const player = spawn("paplay", [`--device=${sink}`, wav], { env: this.env(), stdio: "ignore" });
    this.players.push(player);
    return new Promise((resolve) => player.once("exit", resolve));
  }

  /** A 16 kHz mono WAV of the spoken text with `padBefore` and `padAfter` seconds of quiet; a tone
   * of the same length where the speech synthesiser is missing. */
  speechWav(name, text, padBefore = 0, padAfter = 0) {
    const out = join(this.dir, `${name}.wav`);
    if (onPath("espeak-ng")) {
      const raw = join(this.dir, `${name}-raw.wav`);
      execFileSync("espeak-ng", ["-w", raw, text], { stdio: "ignore", timeout: 30_000 });
      execFileSync("sox", [raw, "-r", "16000", "-c", "1", "-b", "16", out, "pad", String(padBefore), String(padAfter)], { stdio: "ignore" });
    } else {
      execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", out, "synth", "10", "sine", "440", "vol", "0.5", "pad", String(padBefore), String(padAfter)], {
        stdio: "ignore",
      });
    }
    return out;
  }

  /** A 16 kHz mono WAV of a sine of `hz` at `amplitude` (0..1) lasting `seconds`, then any further
   * sound-processing effects (such as "tremolo", "1", "100" for a swell and fade each second). */
  toneWav(name, seconds, hz, amplitude, ...effects) {
    const out = join(this.dir, `${name}.wav`);
    execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", out, "synth", String(seconds), "sine", String(hz), "vol", String(amplitude), ...effects], {
      stdio: "ignore",
    });
    return out;
  }

  /** Stops whatever is still playing. */
  stopPlayers() {
    for (const p of this.players.splice(0)) if (p.exitCode === null) p.kill("SIGTERM");
  }

  /** A WAV's length in seconds. */
  seconds(wav) {
    return Number(execFileSync("soxi", ["-D", wav], { encoding: "utf8" }).trim());
  }

  async stop() {
    this.stopPlayers();
    await endProcess(this.daemon, 3000);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

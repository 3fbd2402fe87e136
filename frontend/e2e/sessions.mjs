// Session folders for the finalize flows: status and recovery files as the cascade writes them, and a
// short recorded meeting (manifest, one chunk of generated audio on both tracks).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const sessionDir = (p, id) => join(p.dir, "sessions", id);
export const nowUnix = () => Math.floor(Date.now() / 1000);

/** finalize.status.json, compact as the status writer leaves it. */
export function writeStatus(p, id, { stage, progress = 0, message = null, age = 0 }) {
  mkdirSync(sessionDir(p, id), { recursive: true });
  const status = { stage, progress, ...(message === null ? {} : { message }), updated_at_unix: nowUnix() - age };
  writeFileSync(join(sessionDir(p, id), "finalize.status.json"), JSON.stringify(status));
}

export function writeRecovery(p, id, { attempts, failed, reason = null }) {
  mkdirSync(sessionDir(p, id), { recursive: true });
  const record = { attempts, failed, ...(reason === null ? {} : { reason }), updated_at_unix: nowUnix() };
  writeFileSync(join(sessionDir(p, id), "finalize.recovery.json"), JSON.stringify(record));
}

/** 16 kHz mono 16-bit PCM in a RIFF file. */
function wav(samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => data.writeInt16LE(s, i * 2));
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(16000, 24);
  head.writeUInt32LE(32000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

/** A tone voice talking in 220 ms syllables from `fromS` to `toS` of a `seconds`-long track. */
function voice(seconds, hz, fromS, toS) {
  const out = new Array(seconds * 16000).fill(0);
  for (let i = fromS * 16000; i < toS * 16000; i++) if (i % 4000 < 3520) out[i] = Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / 16000));
  return out;
}

/** A stopped recording of `chunks` chunks of `seconds` each: in each, the near side first, then the far
 * side (or, with `silent`, nobody at all). */
export function recordedSession(p, id, seconds = 6, { silent = false, chunks = 1 } = {}) {
  const dir = sessionDir(p, id);
  const started = nowUnix() - chunks * seconds - 60;
  const dev = (...args) => execFileSync(p.dev, args, { env: p.env, stdio: ["ignore", "pipe", "pipe"] });
  dev("session", "create", dir, "--id", id, "--aec", "disabled", "--now", String(started));
  const half = Math.floor(seconds / 2);
  const samples = String(seconds * 16000);
  for (let c = 0; c < chunks; c++) {
    const from = started + c * seconds;
    dev("session", "open-chunk", dir, "--now", String(from));
    const chunk = join(dir, "chunks", String(c + 1).padStart(4, "0"));
    writeFileSync(join(chunk, "mic.wav"), wav(voice(seconds, 400, 0, silent ? 0 : half)));
    writeFileSync(join(chunk, "system.wav"), wav(voice(seconds, 900, half, silent ? half : seconds)));
    dev("session", "close-chunk", dir, "--now", String(from + seconds), "--mic-samples", samples, "--system-samples", samples);
  }
  dev("session", "stop", dir, "--now", String(started + chunks * seconds));
  return dir;
}

/** A recorded meeting finalized with the stub recogniser: every track says `words`. */
export function meeting(p, id, words, { title = null, seconds = 6, chunks = 1 } = {}) {
  recordedSession(p, id, seconds, { chunks });
  execFileSync(p.dev, ["finalize", "run", id, "--profile", p.dir, "--skip-label-gate", "--stub-asr", words], { env: p.env, stdio: ["ignore", "pipe", "pipe"] });
  if (title) p.command("session_meta_update", { req: { session_id: id, title } });
}

/** Three notes-only meetings an hour apart (newest "Gamma"), tagged Client / Client+Project / none. */
export function noteLibrary(p) {
  const client = p.command("create_tag", { req: { name: "Client", color_hex: "#abc" } });
  const project = p.command("create_tag", { req: { name: "Project", color_hex: "#1E8E3E" } });
  const make = (title, tags, hoursAgo) => {
    const id = p.command("create_note_session", { req: { title, notes_md: `${title} notes`, tag_ids: tags } });
    p.command("session_meta_update", { req: { session_id: id, created_at_unix_seconds: nowUnix() - hoursAgo * 3600 } });
    return id;
  };
  return {
    alpha: make("Alpha", [client.id], 3),
    beta: make("Beta", [client.id, project.id], 2),
    gamma: make("Gamma", [], 1),
  };
}

/** The generated Whisper model as the profile's only speech model (no model folders from the environment). */
export function installGeneratedWhisper(p) {
  mkdirSync(join(p.dir, "models"), { recursive: true });
  execFileSync(p.dev, ["test-model", "whisper", join(p.dir, "models", "ggml-tiny.en.bin")], { env: p.env, stdio: "ignore" });
  p.env.TAMSU_WHISPER_MODEL_DIR = "";
  p.env.TAMSU_PARAKEET_MODEL_DIR = "";
}

/** The generated Parakeet model as the profile's only speech model: unlike a generated Whisper model,
 * which decodes noise at length, it stays quick on a busy machine and gives no words for silence. */
export function installGeneratedParakeet(p) {
  execFileSync(p.dev, ["test-model", "parakeet", join(p.dir, "models", "parakeet", "parakeet-tdt-0.6b-v2-int8")], { env: p.env, stdio: "ignore" });
  p.env.TAMSU_WHISPER_MODEL_DIR = "";
  p.env.TAMSU_PARAKEET_MODEL_DIR = "";
}

/** An imported meeting of 60 turns between two people, longer than the meeting pane; answers its id. */
export function longMeeting(p) {
  const turns = Array.from({ length: 60 }, (_, i) => {
    const at = new Date(i * 7000).toISOString().slice(11, 19);
    const who = i % 2 ? "**Ben Okafor**" : "**Me**";
    return `[${at}] ${who}: Point ${i + 1} of the plan: we keep the budget line and send the report before Friday.`;
  }).join("\n\n");
  const req = { title: "Long planning meeting", occurred_at: null, transcript_md: turns, summary_md: "## TL;DR\nThe plan holds.", notes_md: "", tag_ids: [] };
  return JSON.parse(execFileSync(p.dev, ["library", "import-markdown", JSON.stringify(req), "--profile", p.dir], { env: p.env, encoding: "utf8" }));
}

/** Page function: the scrolling boxes in the meeting pane (by class) and the least room, in pixels,
 * between a drawn bubble and the transcript list's inner right edge (where its scrollbar starts). */
export function meetingPaneScrollers() {
  const pane = document.querySelector(".session-view");
  const scrollers = [pane, ...pane.querySelectorAll("*")]
    .filter((e) => /(auto|scroll)/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1)
    .map((e) => e.className);
  const list = document.querySelector(".transcript-list");
  const edge = list.getBoundingClientRect().left + list.clientLeft + list.clientWidth;
  const gap = Math.min(...[...list.querySelectorAll(".turn")].map((t) => edge - t.getBoundingClientRect().right));
  return { scrollers, gap: Math.round(gap) };
}

// The program in its real WebKitGTK windows (`tamsu-dev ui window` on a private X server): the ready
// line; a recording that outlives no way of ending the program (SIGTERM, SIGINT and the tray's Quit
// each stop it with its stop times written and end with status 0); an exit that does not wait for
// work in flight, which the next start picks up; the restart a profile switch asks for; and the first
// screens at the window's size.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { useDefaultFolder } from "../gatesLib.mjs";
import { endProcess, freePort, readyProfile, setMachineSettings, until } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { assertExitStoppedTheDecode, busyLiveEngine, soundSetup, untilDecoding } from "../recordingLib.mjs";
import { installGeneratedParakeet, recordedSession } from "../sessions.mjs";
import { WindowUi } from "../ui.mjs";
import { CALL, privateDisplay, profileLog, ProgramWindow } from "../windowLib.mjs";

/** A ready profile on a private sound server and display, and the program's window on both. */
async function programSetup(p, { prepare = () => {}, args = ["--no-sweep"], vault = "machine" } = {}) {
  const sound = await soundSetup(p);
  // No vault: a first start, with the terms and the set-up wizard.
  if (vault) readyProfile(p, vault);
  await prepare();
  const display = await privateDisplay();
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await p.window?.stop();
    await stop();
    await display.stop();
  };
  p.start = async () => (p.window = await ProgramWindow.start(p, display.display, ["--server", sound.pulse.server, ...args]));
  await p.start();
  return { sound, window: p.window };
}

/** Starts a recording on "Desk mic" from the main page and waits until its first second is on disk. */
async function startRecording(window) {
  const started = await window.js(
    "main",
    `${CALL} const mic = (await call('list_audio_sources')).find((s) => s.kind === 'mic' && s.description === 'Desk mic');` +
      ` return await call('start_recording', {req: {mic_source_id: mic.id, title: 'Until the end'}});`,
  );
  assert.equal(started.state, "recording");
  const manifestFile = join(started.session_root, "manifest.json");
  await until(() => {
    if (!existsSync(manifestFile)) return false;
    const chunk = JSON.parse(readFileSync(manifestFile, "utf8")).chunks?.[0];
    const wav = chunk && join(started.session_root, chunk.mic_wav_relative);
    return wav && existsSync(wav) && statSync(wav).size > 44 + 32000;
  }, "a second of audio in the first chunk", 60_000);
  return manifestFile;
}

/** A process and its descendants. A thread or process that ends while it is read is passed over. */
function processTree(root) {
  const unlessGone = (read, fallback) => {
    try {
      return read();
    } catch (e) {
      if (e.code === "ENOENT" || e.code === "ESRCH") return fallback;
      throw e;
    }
  };
  const out = [root];
  for (let i = 0; i < out.length; i++) {
    const tasks = `/proc/${out[i]}/task`;
    for (const t of unlessGone(() => readdirSync(tasks), [])) {
      const children = unlessGone(() => readFileSync(`${tasks}/${t}/children`, "utf8"), "").trim();
      if (children) out.push(...children.split(/\s+/).map(Number));
    }
  }
  return out;
}

const endings = [
  ["SIGTERM", (w) => w.child.kill("SIGTERM")],
  ["SIGINT", (w) => w.child.kill("SIGINT")],
  ["the tray's Quit", (w) => w.write("tray tray_quit")],
];

for (const [name, end] of endings)
  flow(`program: ${name} while recording stops the recording, writes its stop times and exits with 0`, async (_ctx, p) => {
    const { window } = await programSetup(p);
    const manifestFile = await startRecording(window);
    end(window);
    const exit = await window.exited;
    assert.deepEqual([exit.code, exit.signal], [0, null], window.stderr);
    const log = profileLog(p);
    assert.match(log, /app exit: flushing active recording/);
    assert.doesNotMatch(log, /app exit: recorder teardown failed/);
    assert.doesNotMatch(log, /app close:/);
    const manifest = JSON.parse(readFileSync(manifestFile, "utf8"));
    assert.ok(manifest.chunks.length >= 1);
    for (const c of manifest.chunks) assert.equal(typeof c.ended_at_unix_seconds, "number", JSON.stringify(c));
    assert.ok(manifest.recording_segments.length >= 1);
    for (const s of manifest.recording_segments) assert.equal(typeof s.stopped_at_unix_seconds, "number", JSON.stringify(s));
  });

flow("program: SIGTERM while a live engine decodes stops the recording and the decode, and ends with 0", async (_ctx, p) => {
  const { sound, window } = await programSetup(p, { prepare: () => busyLiveEngine(p) });
  await startRecording(window);
  const before = await untilDecoding(p, sound);
  window.child.kill("SIGTERM");
  const exit = await window.exited;
  assert.deepEqual([exit.code, exit.signal], [0, null], window.stderr);
  assertExitStoppedTheDecode(p, before);
});

flow("program: a second SIGTERM while the first one's exit waits on a hung sound server ends it at once with 143", async (_ctx, p) => {
  const { sound, window } = await programSetup(p, { prepare: () => busyLiveEngine(p) });
  await startRecording(window);
  await untilDecoding(p, sound);
  // The exit stops the recording, which waits (bounded) on the sound server: frozen, it holds the exit.
  sound.pulse.daemon.kill("SIGSTOP");
  try {
    window.child.kill("SIGTERM");
    await until(() => /app exit: flushing active recording/.test(profileLog(p)), "the exit to begin");
    window.child.kill("SIGTERM");
    const exit = await window.exited;
    assert.deepEqual([exit.code, exit.signal], [143, null], window.stderr);
    assert.doesNotMatch(profileLog(p), /recording: stopped after/);
  } finally {
    sound.pulse.daemon.kill("SIGCONT");
  }
});

flow("program: the main page's first render logs the ready line once, with the milliseconds the window reports", async (_ctx, p) => {
  const { window } = await programSetup(p);
  assert.equal(window.ready.ready, "main");
  assert.ok(Number.isInteger(window.ready.ms) && window.ready.ms > 0, JSON.stringify(window.ready));
  // The hidden mini and reminder pages render too; only the main page's counts.
  await until(async () => (await window.js("reminder", "return document.documentElement.dataset.ready ?? null;")) === "1", "the reminder page to render");
  await until(async () => (await window.js("mini", "return document.documentElement.dataset.ready ?? null;")) === "1", "the mini page to render");
  // The three pages share one web process.
  const comms = processTree(window.child.pid).map((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim());
  assert.equal(comms.filter((c) => c.startsWith("WebKitWebProces")).length, 1, comms.join(", "));
  const lines = profileLog(p).match(/main window ready: (\d+) ms after start/g) ?? [];
  assert.deepEqual(lines, [`main window ready: ${window.ready.ms} ms after start`]);
  // No recording: the exit has nothing to flush and still ends with 0.
  window.write("quit");
  assert.equal((await window.exited).code, 0);
  assert.doesNotMatch(profileLog(p), /flushing active recording/);
});

/** A scripted loopback server (`tamsu-dev fake-provider` with ROUTES), logging each request; answers
 * its base URL and the number of requests so far. */
async function loopbackServer(p, name, routes) {
  const script = join(p.root, `${name}.json`);
  writeFileSync(script, JSON.stringify(routes));
  const log = join(p.root, `${name}-requests.log`);
  const child = spawn(p.dev, ["fake-provider", "--script", script, "--log", log], { env: p.env, stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`fake-provider exited ${code}`)));
  });
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await stop();
    await endProcess(child, 3000);
  };
  const requests = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean).length : 0);
  return { base: JSON.parse(line).base_url, requests };
}

/** A loopback webhook receiver that never answers. */
const heldWebhook = (p) => loopbackServer(p, "hook", [{ method: "POST", path: "/hook", replies: [{ status: 200, hold: true }] }]);

/** An MCP request begun and not finished: the head with the bearer token and half its body. Answers,
 * once sent, { ended }: what came back (nothing, for a request cut by the exit) once the connection ends. */
async function mcpRequestInFlight(port, token) {
  const body = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list", params: {} });
  const socket = connect(port, "127.0.0.1");
  await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
  let answer = "";
  socket.on("data", (d) => (answer += d));
  const ended = new Promise((resolve) => socket.once("close", () => resolve(answer)));
  socket.on("error", () => {});
  socket.write(
    `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\nContent-Type: application/json\r\n` +
      `Accept: application/json, text/event-stream\r\nContent-Length: ${body.length}\r\n\r\n${body.slice(0, body.length >> 1)}`,
  );
  return { ended };
}

/** Sends SIGNAL to the program, whose in-flight work is held and never answered, and checks that it
 * ends with status 0 and nothing crashing. Held work is never released, so an exit that waited on it
 * would never come; the time it took is printed, not bounded (a busy machine stretches it). */
async function signalEndsWithoutWaiting(p, signal) {
  const asked = Date.now();
  p.window.child.kill(signal);
  const exit = await p.window.exited;
  assert.deepEqual([exit.code, exit.signal], [0, null], p.window.stderr);
  console.log(`  ${signal}: the program ended ${exit.at - asked} ms after the signal`);
  assert.doesNotMatch(p.window.stderr, /terminate called|Segmentation|AddressSanitizer|runtime error/);
}

const dev = (p, ...args) => execFileSync(p.dev, [...args, "--profile", p.dir], { env: p.env, encoding: "utf8" }).trim();
const devIn = (p, input, ...args) => execFileSync(p.dev, [...args, "--profile", p.dir], { env: p.env, input, encoding: "utf8" }).trim();

flow("program: with an MCP request and a workflow run held in flight, SIGTERM ends with 0 without waiting for them and the next start runs the workflow again", async (_ctx, p) => {
  let hook, port;
  await programSetup(p, {
    args: [],
    prepare: async () => {
      hook = await heldWebhook(p);
      port = await freePort();
      setMachineSettings(p, { mcp_enabled: true, mcp_port: port });
      const destination = JSON.parse(
        devIn(p, JSON.stringify({ name: "Held hook", enabled: true, webhook_url: `${hook.base}/hook`, auth: { type: "none" }, payloads: { summary: true, notes: true, transcript: true } }), "integration", "upsert"),
      ).id;
      devIn(
        p,
        JSON.stringify({
          id: "",
          name: "Held",
          enabled: true,
          trigger: "imported",
          condition: { type: "all", children: [] },
          actions: [{ type: "push_integration", integration_id: destination }],
          created_at_unix_seconds: 0,
        }),
        "workflow",
        "upsert",
      );
      const session = JSON.parse(dev(p, "library", "note", JSON.stringify({ notes_md: "hello", tag_ids: [] })));
      assert.equal(dev(p, "workflow", "enqueue", "imported", session), '{"queued":1}');
    },
  });
  // The engine started at set-up (its first drain comes after its idle wait, up to 30 s) and its run
  // waits on the receiver; the MCP server serves.
  await until(() => hook.requests() === 1, "the workflow run's request", 120_000);
  let log = profileLog(p);
  const unlocked = log.indexOf("vault: auto-unlocked (machine mode)");
  const listening = log.indexOf(`mcp: listening on http://127.0.0.1:${port}/mcp`);
  assert.ok(unlocked >= 0 && listening > unlocked, log);
  assert.match(log, /main window ready: \d+ ms after start/);
  const token = await p.window.js("main", `${CALL} return (await call('mcp_status')).token;`);
  const mcp = await mcpRequestInFlight(port, token);

  await signalEndsWithoutWaiting(p, "SIGTERM");
  // The cut request got no answer: its connection ended with the process.
  assert.equal(await mcp.ended, "");
  const queue = JSON.parse(dev(p, "workflow", "queue"));
  assert.equal(queue.length, 1);
  assert.equal(queue[0].attempts, 1);

  // The next start takes the cut run up again.
  await p.start();
  await until(() => hook.requests() === 2, "the cut run's second request", 120_000);
  p.window.child.kill("SIGTERM");
  assert.equal((await p.window.exited).code, 0);
});

const finalizeStatus = (dir) => {
  const file = join(dir, "finalize.status.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
};

flow("program: SIGTERM with a 10-minute session's finalize cascade in flight ends with 0 without waiting for it; the next start's sweep finishes it", async (_ctx, p) => {
  let provider;
  await programSetup(p, {
    args: [],
    prepare: async () => {
      installGeneratedParakeet(p);
      // The cascade's summary request is held the first time and answered the next.
      const content = JSON.stringify({ tldr: "A long meeting.", action_items: [], decisions: [], open_questions: [], key_topics: [], chapters: [] });
      const reply = { status: 200, body: { choices: [{ message: { content } }] } };
      provider = await loopbackServer(p, "provider", [{ method: "POST", path: "/v1/chat/completions", replies: [{ hold: true }, reply] }]);
      p.command("set_provider", { provider: "openai", config: { api_key: "sk-loopback-1234", model: "m", base_url: `${provider.base}/v1` } });
      p.command("write_settings", { settings: { ...p.command("read_settings"), default_summary_provider: "openai" } });
    },
  });
  // Made after the start, so this start's sweep leaves it alone; stopped as the recorder leaves a
  // session, without a heartbeat.
  const dir = recordedSession(p, "long", 600);
  rmSync(join(dir, "heartbeat"));
  // As the page starts it, without waiting for its end.
  await p.window.js("main", `${CALL} call('recording_finalize_and_summarize', {req: {session_id: 'long'}}).catch(() => {}); return true;`);
  // Transcribed, and its summary asked for and held.
  await until(() => provider.requests() === 1, "the cascade's summary request", 120_000);
  assert.equal(finalizeStatus(dir).stage, "summarizing");

  await signalEndsWithoutWaiting(p, "SIGTERM");
  assert.equal(finalizeStatus(dir).stage, "summarizing");
  assert.equal(JSON.parse(readFileSync(join(dir, "manifest.json"), "utf8")).finalized_at_unix_seconds ?? null, null);

  await p.start();
  await until(() => finalizeStatus(dir)?.stage === "done", "the sweep to finish the session", 120_000);
  // Asked again, and answered this time.
  assert.ok(provider.requests() > 1);
  assert.doesNotMatch(profileLog(p), /summary for long skipped/);
  assert.equal(typeof JSON.parse(readFileSync(join(dir, "manifest.json"), "utf8")).finalized_at_unix_seconds, "number");
  assert.match(profileLog(p), /orphan recovery: 1 session\(s\) to finalize in-app/);
  assert.ok(readdirSync(dir).some((f) => f.startsWith("summary")), readdirSync(dir).join(", "));
  p.window.write("quit");
  assert.equal((await p.window.exited).code, 0);
});

/** Keeps every event a window's page receives in window.__seen. */
const SPY =
  "window.__seen = []; const deliver = window.__TAMSU_EVENT__; window.__TAMSU_EVENT__ = (n, p) => { window.__seen.push([n, p]); return deliver?.(n, p); }; return true;";

flow("program: show_reminder_window shows the reminder window in the monitor's top-right corner with its title; Open hides it and tells the main page", async (_ctx, p) => {
  const { window } = await programSetup(p);
  // The hidden pages load once the main page has; a spy set before would go with the blank page.
  await until(async () => (await window.js("reminder", "return document.documentElement.dataset.ready ?? null;")) === "1", "the reminder page to render");
  await window.js("reminder", SPY);
  await window.js("main", SPY);
  assert.equal(await window.js("reminder", "return [document.visibilityState, window.screenX, window.screenY];").then((v) => v[0]), "hidden");
  assert.equal(await window.js("main", `${CALL} return await call('show_reminder_window', {title: 'Weekly "sync"'});`), null);
  await until(async () => (await window.js("reminder", "return document.visibilityState;")) === "visible", "the reminder window to show");
  // 1280 x 800 at scale 1: x = 1280 - 300 - 16, y = 16.
  await until(async () => JSON.stringify(await window.js("reminder", "return [window.screenX, window.screenY];")) === "[964,16]", "the reminder window at its place");
  assert.deepEqual(await window.js("reminder", "return window.__seen;"), [["reminder:show", 'Weekly "sync"']]);
  assert.equal(await window.js("reminder", `${CALL} return await call('reminder_payload');`), 'Weekly "sync"');
  assert.match(profileLog(p), /reminder: showing popup for "Weekly \\"sync\\""/);

  assert.equal(await window.js("reminder", `${CALL} return await call('reminder_action', {open: true});`), null);
  await until(async () => (await window.js("reminder", "return document.visibilityState;")) === "hidden", "the reminder window to hide");
  await until(async () => (await window.js("main", "return window.__seen.some(([n]) => n === 'tamsu://reminder/open');")) === true, "the open event in the main page");
  // The title stays for a card that loads later.
  assert.equal(await window.js("main", `${CALL} return await call('reminder_payload');`), 'Weekly "sync"');
  // Closing the card through the window system leaves it as it is; closing the mini window hides it.
  assert.equal(await window.send("close reminder"), null);
  assert.equal(await window.send("close mini"), null);
  assert.equal(await window.js("reminder", "return 1;"), 1);
  window.write("quit");
  assert.equal((await window.exited).code, 0);
});

flow("program: a long reminder title shows two lines and the ellipsis in WebKitGTK, no third line, and the buttons inside the card", async (_ctx, p) => {
  const { window } = await programSetup(p);
  // Bounds for a busy machine under the sanitizers: the reminder's page renders in its own time.
  await until(async () => (await window.js("reminder", "return document.documentElement.dataset.ready ?? null;")) === "1", "the reminder page to render", 60_000);
  const long = "Quarterly planning review with the platform, data and design teams and the leadership group";
  // One show: the card reads its payload once its listener is wired, so a show sent while it wires is not lost.
  assert.equal(await window.js("main", `${CALL} return await call('show_reminder_window', {title: ${JSON.stringify(long)}});`), null);
  await until(async () => (await window.js("reminder", "return document.querySelector('.reminder__title')?.textContent ?? null;")) === long, "the long title", 60_000);
  const box = await window.js(
    "reminder",
    "const e = document.querySelector('.reminder__title'); const cs = getComputedStyle(e); const inner = e.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom); return { lines: Math.round(inner / parseFloat(cs.lineHeight)), noThird: e.clientHeight - parseFloat(cs.paddingTop) <= 2 * parseFloat(cs.lineHeight) + 1, clipped: e.scrollHeight > e.clientHeight, fits: document.querySelector('.reminder__actions').getBoundingClientRect().bottom <= innerHeight };",
  );
  // The box holds exactly two lines: WebKitGTK's clamp hides nothing beyond the box's own height.
  assert.deepEqual(box, { lines: 2, noThird: true, clipped: true, fits: true });
  window.write("quit");
  assert.equal((await window.exited).code, 0);
});

flow("program: ui serve logs the ready line for its first main page only", async (ctx, p) => {
  readyProfile(p);
  await p.serve(["--no-sweep"]);
  await openPage(ctx, p, "mini", { width: 320, height: 108 });
  assert.doesNotMatch(profileLog(p), /main window ready/);
  await openPage(ctx, p);
  await until(() => /main window ready: \d+ ms after start/.test(profileLog(p)), "the ready line", 30_000);
  await openPage(ctx, p);
  // The second main page is drawn too (its mark is set); the line stays single.
  assert.equal(profileLog(p).match(/main window ready/g).length, 1);
});

/** The files PID holds locks on, one entry per lock (from /proc/locks and its open files), sorted. */
function lockedFiles(pid) {
  const inodes = readFileSync("/proc/locks", "utf8")
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length >= 6 && f[1] !== "->" && Number(f[4]) === pid)
    .map((f) => Number(f[5].split(":")[2]));
  const paths = new Map();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const file = `/proc/${pid}/fd/${fd}`;
      paths.set(statSync(file).ino, readlinkSync(file));
    } catch {
      // An fd closed while it is read is passed over.
    }
  }
  return inodes.map((i) => paths.get(i) ?? `inode ${i}`).sort();
}

/** The command name of a process, or null once it is gone. */
function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return null;
  }
}

flow("program: a profile switch re-executes the program: the new one shows its window and answers under its own name, the old one's processes are gone, the profile's lock is held once, and SIGTERM ends it with 0", async (_ctx, p) => {
  const { window } = await programSetup(p);
  const pid = window.child.pid;
  const locksBefore = lockedFiles(pid);
  assert.ok(locksBefore.includes(join(p.dir, "tamsu.lock")), locksBefore.join(", "));
  const name = commOf(pid);
  // The old program's web and network processes.
  const childrenBefore = processTree(pid).slice(1);
  assert.equal(childrenBefore.filter((c) => commOf(c)?.startsWith("WebKitWebProces")).length, 1, childrenBefore.map(commOf).join(", "));
  // What Settings' "Switch profile…" sends once its folder dialog and its confirmation are answered. The
  // program restarts before the call answers; `--profile` brings the new one back on this profile.
  const target = join(p.root, "switched-to");
  window.write(`js main ${CALL} call('switch_profile', {path: ${JSON.stringify(target)}}).catch(() => {}); return true;`);
  const nextLine = () =>
    Promise.race([
      window.nextLine().then((l) => JSON.parse(l)),
      window.exited.then((e) => Promise.reject(new Error(`the program exited ${e.code}/${e.signal}: ${window.stderr}`))),
      new Promise((_, reject) => setTimeout(() => reject(new Error("no ready line within 120 s: " + window.stderr)), 120_000)),
    ]);
  let line = await nextLine();
  // The old program's answer to the line may come first, or be cut by the restart.
  if (line === true) line = await nextLine();
  assert.equal(line.ready, "main", JSON.stringify(line));
  assert.ok(existsSync(target), `the switch prepared ${target}`);
  // The same process, a new program in it: its own page answers commands.
  assert.equal(await window.js("main", "return window.__TAMSU_LABEL__;"), "main");
  assert.equal(typeof (await window.js("main", `${CALL} return (await call('machine_settings')).settings;`)), "object");
  assert.equal((profileLog(p).match(/main window ready: \d+ ms after start/g) ?? []).length, 2);
  assert.equal(commOf(pid), name);
  // The old program's processes end with it and are reaped (no zombie stays); the new one has its own.
  await until(() => childrenBefore.every((c) => commOf(c) === null), "the old program's processes to end and be reaped", 60_000);
  assert.equal(processTree(pid).filter((c) => commOf(c)?.startsWith("WebKitWebProces")).length, 1);
  // The new program holds the locks the old one did, each once: no lock went along through the exec.
  assert.deepEqual(lockedFiles(pid), locksBefore);
  window.child.kill("SIGTERM");
  const exit = await window.exited;
  assert.deepEqual([exit.code, exit.signal], [0, null], window.stderr);
});

/** A page function listing what a person could not reach at the window's size: a page that scrolls
 * sideways, and each visible control that, scrolled into view, is still cut off by the window's edges or
 * has its middle covered. A control taller than the window need only fit across; one that shows only
 * once it has the focus (the skip link) is measured focused. */
const OUT_OF_REACH =
  "const name = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\\s+/).join('.') : '') + (e.textContent.trim() ? ' \"' + e.textContent.trim().slice(0, 30) + '\"' : '');" +
  " const out = []; const doc = document.scrollingElement;" +
  " if (doc.scrollWidth > innerWidth) out.push('the page scrolls sideways: ' + doc.scrollWidth + ' > ' + innerWidth);" +
  " for (const el of document.querySelectorAll('button, input, select, textarea, a[href]')) {" +
  "   const first = el.getBoundingClientRect(); if (first.width < 4 || first.height < 4 || getComputedStyle(el).visibility === 'hidden') continue;" +
  "   el.scrollIntoView({ block: 'nearest', inline: 'nearest' }); const r = el.getBoundingClientRect();" +
  "   const across = r.left >= -0.5 && r.right <= innerWidth + 0.5, down = r.height > innerHeight || (r.top >= -0.5 && r.bottom <= innerHeight + 0.5);" +
  "   const fits = (b) => b.left >= -0.5 && b.right <= innerWidth + 0.5 && (b.height > innerHeight || (b.top >= -0.5 && b.bottom <= innerHeight + 0.5));" +
  "   if (!across || !down) { el.focus({ preventScroll: true }); const f = el.getBoundingClientRect(); el.blur(); if (fits(f)) continue;" +
  "     out.push(name(el) + ' cut off at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(',')); continue; }" +
  "   const y = r.height > innerHeight ? innerHeight / 2 : (r.top + r.bottom) / 2; const hit = document.elementFromPoint((r.left + r.right) / 2, y);" +
  "   if (hit && hit !== el && !el.contains(hit) && !hit.closest('label')?.contains(el)) out.push(name(el) + ' under ' + name(hit)); }" +
  " doc.scrollTo(0, 0); return out;";

/** A page function answering how a first screen's column sits: the gap on its left and on its right, and
 * the headings and paragraphs whose text runs past their box (cut, not wrapped). */
const COLUMN =
  "const c = document.querySelector('.gate').getBoundingClientRect();" +
  " const overflowing = [...document.querySelectorAll('.gate h1, .gate h2, .gate p, .gate label')].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent.trim().slice(0, 40));" +
  " return { left: Math.round(c.left), right: Math.round(innerWidth - c.right), overflowing, size: [innerWidth, innerHeight] };";

/** Checks the screen in the window: every control in reach and, for a first screen, its column centred
 * with no text cut. */
async function inReach(window, screen, { centred = false } = {}) {
  assert.deepEqual(await window.js("main", OUT_OF_REACH), [], `${screen}: out of reach`);
  if (!centred) return;
  const column = await window.js("main", COLUMN);
  assert.ok(Math.abs(column.left - column.right) <= 2, `${screen}: not centred ${JSON.stringify(column)}`);
  assert.deepEqual(column.overflowing, [], `${screen}: text cut`);
}

const shown = (ui, sel) => ui.waitFor(sel, null, 60_000);

flow("program: at the window's size the terms, consent, every wizard step, the library, the record view and the settings keep all their controls in reach; the first screens are centred", async (_ctx, p) => {
  useDefaultFolder(p);
  const { window } = await programSetup(p, { vault: null });
  const size = await window.js("main", "return [innerWidth, innerHeight];");
  assert.deepEqual(size, [1100, 720]);
  const ui = new WindowUi(window);
  await shown(ui, ".gate--eula");
  await inReach(window, "terms", { centred: true });
  await ui.check(".terms__agree input");
  await ui.click("button", "I agree — continue");
  await shown(ui, ".gate--consent");
  await inReach(window, "consent", { centred: true });
  const boxes = await ui.eval("return document.querySelectorAll('.consent__card input').length;");
  for (let i = 0; i < boxes; i++) await ui.check(".consent__card input:not(:checked)");
  await ui.click("button", "I acknowledge — continue");
  const steps = [
    ["welcome", () => ui.click("button", "Get started")],
    ["intro", () => ui.click("button", "Continue")],
    ["vault", () => ui.click(".vault-card[data-kind=machine]")],
    ["ai-provider", () => ui.click("button", "Skip — I’ll use copy-paste")],
    ["microphone", () => ui.click("button", "Continue")],
  ];
  for (const [step, next] of steps) {
    await shown(ui, step === "microphone" ? ".wizard-step__mic" : `.wizard-step[data-step=${step}]`);
    await inReach(window, `wizard ${step}`, { centred: true });
    await next();
  }
  await shown(ui, ".wizard-step[data-step=model]");
  await inReach(window, "wizard model", { centred: true });
  await ui.click("button", "Start using Tamsu");
  await shown(ui, ".app .rail");
  for (const [item, view] of [["Library", ".library-view"], ["Record", ".rec-start__title"], ["Settings", ".settings__body"]]) {
    await ui.click(".rail button", item);
    await shown(ui, view);
    await inReach(window, item);
  }
  window.write("quit");
  assert.equal((await window.exited).code, 0);
});

flow("program: at the window's size the unlock screen is centred with its controls in reach", async (_ctx, p) => {
  const { window } = await programSetup(p, { vault: "violet-harbour-57-Quokka-tangent" });
  const ui = new WindowUi(window);
  await shown(ui, ".gate--unlock");
  await inReach(window, "unlock", { centred: true });
  window.write("quit");
  assert.equal((await window.exited).code, 0);
});

// One whole meeting as a new user has it, on a fresh profile: terms, consent and the wizard with the
// provider card; a meeting spoken on a private sound server, finished and finalized with a summary from
// the loopback provider; the library, a restart, search, a streamed question with its citation, the MCP
// server found by the SDK's client, the summary exported and the meeting deleted. The same steps run in
// chromium against `ui serve` and, with run.mjs --webkit, in the program's real WebKitGTK window, whose
// file dialog is answered by typing into it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, until } from "../harness.mjs";
import { CARD } from "../finalizeCard.mjs";
import { answerDialog, restartOn, useDefaultFolder } from "../gatesLib.mjs";
import { flow, openPage } from "../lib.mjs";
import { connect } from "../mcpClient.mjs";
import { fakeProvider } from "../provider.mjs";
import { installModels, real, soundSetup } from "../recordingLib.mjs";
import { sessionDir } from "../sessions.mjs";
import { PageUi, WindowUi } from "../ui.mjs";
import { privateDisplay, profileLog, ProgramWindow } from "../windowLib.mjs";

const TITLE = "Zanzibar planning";
const NOTES = "Agree the Zanzibar budget line before Friday.";
const KEY = "sk-whole-e2e-7f3a9c1d5b2e";
const MIC_TEXT =
  "Zanzibar planning. Please send the quarterly budget report to the finance team before Friday. We also need the slides for the board meeting and a short summary of the customer feedback.";
const SPEAKER_TEXT =
  "The weather in the mountains will be sunny tomorrow morning, with light winds from the west and a chance of rain later in the evening near the coast.";
const QUESTION = "What is the Zanzibar budget?";
const ANSWER = ["The Zanzibar ", "budget is ", "forty thousand ", "for the quarter."];

// One reply serves the summary and the chapters: each reads only its own keys.
const SUMMARY = JSON.stringify({
  tldr: "Zanzibar budget agreed at forty thousand for the quarter.",
  action_items: [{ text: "Send the quarterly budget report", owner: "Ada", due: "Friday" }],
  decisions: ["Keep the Zanzibar budget line"],
  open_questions: [],
  key_topics: ["Zanzibar budget"],
  chapters: [{ title: "Budget", start_hms: "00:00:00" }],
});

/** The program in chromium through `ui serve`: the bridge answers the file dialog and reports the clipboard. */
async function inChromium(ctx, p, serveArgs) {
  const open = async () => new PageUi(await openPage(ctx, p));
  await p.serve(serveArgs);
  const program = {
    ui: await open(),
    async restart() {
      await program.ui.page.close();
      await restartOn(p, p.dir, serveArgs);
      program.ui = await open();
    },
    async saveAs(path, choose) {
      await answerDialog(p, path);
      await choose();
    },
    async connectCommand(ui) {
      await ui.click("button", "Copy command");
      await ui.waitFor("button", "Copied ✓");
      const state = await (await fetch(`${p.origin}/shell/state`, { headers: { Authorization: `Bearer ${p.token}` } })).json();
      return state.clipboard;
    },
  };
  return program;
}

/** The program in its real window: X from xvfb-run when it gave one, else a server of our own. */
async function inWindow(p, serveArgs) {
  const display = process.env.DISPLAY ? { display: process.env.DISPLAY, stop: async () => {} } : await privateDisplay();
  const start = async () => {
    const w = await ProgramWindow.start(p, display.display, serveArgs);
    program.ready.push(w.ready.ms);
    return new WindowUi(w);
  };
  const stop = p.stop.bind(p);
  p.stop = async () => {
    await program.ui?.window.stop();
    await stop();
    await display.stop();
  };
  const program = {
    ready: [],
    async restart() {
      const w = program.ui.window;
      w.child.kill("SIGTERM");
      const exit = await w.exited;
      assert.deepEqual([exit.code, exit.signal], [0, null], w.stderr);
      program.ui = await start();
    },
    // The real GTK dialog: focused, its name field replaced with the whole path, then Enter.
    async saveAs(path, choose) {
      await choose();
      const xdotool = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display.display }, timeout: 90_000, stdio: ["ignore", "pipe", "pipe"] });
      // `type` takes every argument after it as text: Enter goes in a call of its own.
      xdotool("search", "--sync", "--name", "^Export meeting summary$", "windowfocus", "--sync", "%1", "key", "--clearmodifiers", "ctrl+a", "type", path);
      xdotool("key", "Return");
    },
    async connectCommand(ui) {
      await ui.click("button", "Show token");
      return ui.textWhen(".mcp__command", (t) => !t.includes("••••"), "the command with its token");
    },
  };
  program.ui = await start();
  return program;
}

/** Keeps, in the page, every bridge answer and every state of the finalize card with the time it was seen. */
const watchPage = (ui) =>
  ui.eval(
    "if (window.__watched) return true; window.__watched = true; window.__answers = []; window.__card = [];" +
      " const plain = window.fetch.bind(window);" +
      " window.fetch = async (input, init) => { const r = await plain(input, init); const url = String(input?.url ?? input);" +
      "   if (url.includes('/ipc/')) r.clone().text().then((t) => window.__answers.push([decodeURIComponent(url.split('/ipc/')[1]), t]), () => {}); return r; };" +
      " const note = () => { const e = document.querySelector(a.card); if (!e) return;" +
      "   const s = e.querySelector('.bgfin-toast__title')?.textContent + ' | ' + (e.querySelector('.bgfin-toast__body')?.textContent ?? '');" +
      "   if (window.__card.at(-1)?.[0] !== s) window.__card.push([s, Date.now()]); };" +
      " new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true }); note(); return true;",
    { card: CARD },
  );

async function wizard(ui, baseUrl) {
  await ui.waitFor(".gate--eula");
  await ui.check(".terms__agree input");
  await ui.click("button", "I agree — continue");
  await ui.waitFor(".gate--consent");
  const boxes = await ui.eval("return document.querySelectorAll('.consent__card input').length;");
  for (let i = 0; i < boxes; i++) await ui.check(".consent__card input:not(:checked)");
  await ui.click("button", "I acknowledge — continue");

  await ui.waitFor(".wizard-step[data-step=welcome]");
  await ui.click("button", "Get started");
  await ui.fill(".wizard-step__name", "Ada Lovelace");
  assert.equal(await ui.eval("return document.querySelector('input[type=radio]').checked;"), true, "the default folder is chosen");
  await ui.check("label", "Check for new versions automatically", false);
  await ui.click("button", "Continue");
  await ui.waitFor(".wizard-step[data-step=vault]");
  await ui.click(".vault-card[data-kind=machine]");

  await ui.waitFor(".wizard-step[data-step=ai-provider]");
  await ui.click(".wizard-step__providers [data-provider=openai]");
  await ui.click(".wizard-step__card .provider-card button", "Configure");
  await ui.fill(".provider-card__key", KEY);
  await ui.fill(".provider-card__base", `${baseUrl}/v1`);
  await ui.click("button", "Test key & list models →");
  await ui.waitFor(".labeled-field__label", "Model (1 available)");
  await ui.click(".provider-card button", "Save");
  await ui.waitFor(".wizard-step__card .provider-card button", "Edit");
  await ui.click(".wizard-step__choice button", "Continue");

  await ui.waitFor(".wizard-step[data-step=microphone] .wizard-step__mic");
  assert.deepEqual(await ui.eval("return [...document.querySelectorAll('.wizard-step__mic option')].map((o) => o.textContent);"), ["Desk mic"]);
  await ui.click("button", "Continue");
  await ui.waitFor(".wizard-step[data-step=model] .model-row--active");
  await ui.click("button", "Start using Tamsu");
  await ui.waitFor(".app .rail");
}

/** Records the meeting from the record view; answers its session id and when Finish was clicked. */
async function record(ui, { pulse, speakers, mic }) {
  await ui.click(".nav-item--record");
  await ui.select(".rec-start__mic", "Desk mic");
  await ui.fill(".rec-start__title", TITLE);
  await ui.click("button", "Start recording");
  const startedAt = Date.now();
  await ui.waitFor(".notebook .notebook__rec");
  const { session_id: id } = await ui.invoke("recording_snapshot");
  await ui.fill(".notebook__notes", NOTES);
  const micWav = pulse.speechWav("mic", MIC_TEXT, 1, 1);
  const outWav = pulse.speechWav("out", SPEAKER_TEXT, 1, 1);
  assert.ok(pulse.seconds(micWav) >= 12, `the mic speaks ${pulse.seconds(micWav)} s`);
  await Promise.all([pulse.play(mic.feed, micWav), pulse.play(speakers, outWav)]);
  await ui.waitFor(".notebook__transcript .turn.me");
  await ui.click("button", "Pause recording");
  const finishedAt = Date.now();
  await ui.click("button", "Finish & summarize");
  await ui.waitFor(".main__body[data-route=library]");
  // What the meeting may last: the speech played, at most the time from Start to Pause.
  return { id, finishedAt, seconds: [pulse.seconds(micWav), (finishedAt - startedAt) / 1000 + 2] };
}

/** Follows the card to its last state ("Later" when it stops for labels); answers when that was seen. */
async function finalized(ui) {
  const states = await until(
    async () => {
      if (await ui.eval("return !!find(a.sel, 'Later');", { sel: `${CARD} .bgfin-action` })) await ui.click(`${CARD} .bgfin-action`, "Later");
      const seen = await ui.eval("return window.__card;");
      return seen.some(([s]) => s.startsWith(`${TITLE} ready ✓ | `)) && seen;
    },
    "the finalize card to reach its end",
    300_000,
  );
  const done = states.find(([s]) => s.startsWith(`${TITLE} ready ✓ | `));
  assert.equal(done[0], `${TITLE} ready ✓ | Transcript · summary`, JSON.stringify(states));
  return done[1];
}

const row = (id) => `.session-row[data-session="${id}"]`;
const view = (id) => `.session-view[data-session="${id}"]`;

async function libraryShows(ui, id, summary, [shortest, longest]) {
  await ui.click(".rail .nav-item[data-key=library]");
  await ui.waitFor(`${row(id)} .session-row__name`, TITLE);
  const duration = await ui.textWhen(`${row(id)} .session-row__dur`, (t) => t !== "…", "the meeting's duration");
  const [m, s] = duration.split(":").map(Number);
  assert.ok(m * 60 + s >= Math.floor(shortest) && m * 60 + s <= Math.ceil(longest), `${duration} lasts from ${shortest} to ${longest} s`);
  await ui.click(row(id));
  await ui.waitFor(view(id));
  await ui.click(`${view(id)} button[role=tab]`, "Summary");
  await ui.waitFor(`${view(id)} .tldr-callout`, "Zanzibar budget");
  assert.ok((await ui.text(`${view(id)} .summary-panel__body`)).includes(summary.structured.decisions[0]));
}

async function transcriptShows(ui, id) {
  await ui.click(`${view(id)} button[role=tab]`, "Transcript");
  await ui.waitFor(`${view(id)} .turn.me`);
  await ui.waitFor(`${view(id)} .turn.them`);
  if (real) assert.match((await ui.text(`${view(id)} .transcript-tab`)).toLowerCase(), /budget/);
}

async function searchFinds(ui, id, words) {
  await ui.click(".rail .nav-item[data-key=library]");
  await ui.click(".lib-search__toggle");
  await ui.fill(".lib-search__input", words);
  await ui.press(".lib-search__input", "Enter");
  await ui.waitFor("[data-route=search]");
  await ui.waitFor(`.search-hit[data-session="${id}"] .search-hit__match`);
  assert.match((await ui.text(`.search-hit[data-session="${id}"] .search-hit__match`)).toLowerCase(), new RegExp(words.toLowerCase().split(" ")[0]));
}

/** Asks in the search view; answers the streamed pieces seen and the time to the first. */
async function ask(ui, id) {
  await ui.click(".rail .nav-item[data-key=search]");
  await ui.waitFor(".search-view__input");
  await ui.eval(
    "window.__heads = []; const look = () => { for (const e of document.querySelectorAll('.search-answer[data-state=streaming] .search-answer__text'))" +
      " if (window.__heads.at(-1)?.[0] !== e.textContent) window.__heads.push([e.textContent, Date.now()]); };" +
      " new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true }); return true;",
  );
  await ui.fill(".search-view__input", QUESTION);
  const askedAt = Date.now();
  await ui.press(".search-view__input", "Enter");
  await ui.waitFor("[data-state=done] .search-answer__text");
  assert.equal(await ui.text("[data-state=done] .search-answer__text"), ANSWER.join(""));
  const heads = (await ui.eval("return window.__heads;")).filter(([t]) => t !== "");
  assert.ok(heads.length >= 2, `the answer came piece by piece: ${JSON.stringify(heads)}`);
  assert.ok(heads.every(([t], i) => ANSWER.join("").startsWith(t) && (i === 0 || t.length > heads[i - 1][0].length)), JSON.stringify(heads));
  const cite = await ui.text(".search-cite__link");
  const m = new RegExp(`^${TITLE} · [A-Z][a-z]{2} \\d{1,2}, \\d{4} · (\\d\\d):(\\d\\d):(\\d\\d) ▸$`).exec(cite);
  assert.ok(m, `a citation naming the meeting and a time: ${cite}`);
  await ui.click(".search-cite__link");
  await ui.waitFor(view(id));
  const at = Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
  await until(() => ui.eval("return document.querySelector('.playback__audio')?.currentTime === a.at;", { at }), `the player at ${at} s`, 60_000);
  return heads[0][1] - askedAt;
}

const textOf = (result) => result.content.map((c) => c.text).join("");

/** Settings → MCP as a user: a free port, the switch, the connect command; then the SDK's client. */
async function mcp(program, id, summary) {
  const { ui } = program;
  await ui.click(".rail button.nav-item", "Settings");
  await ui.click(".settings-tab", "MCP");
  await ui.waitFor(".settings[data-section=MCP] .mcp__port");
  const port = await freePort();
  await ui.fill(".mcp__port", String(port));
  await ui.press(".mcp__port", "Enter");
  await until(async () => (await ui.invoke("machine_settings")).settings.mcp_port === port, "the port stored");
  await ui.check(".mcp__enable");
  const endpoint = `http://127.0.0.1:${port}/mcp`;
  await ui.waitFor(".mcp__status", `Running at ${endpoint}`);
  const command = await program.connectCommand(ui);
  assert.ok(command.includes(endpoint), command);
  const token = /Bearer ([^\s"']+)/.exec(command)[1];

  const started = Date.now();
  const client = await connect(endpoint, token);
  try {
    const names = (await client.listTools()).tools.map((t) => t.name);
    for (const n of ["list_sessions", "search_meetings", "get_transcript", "get_summary"]) assert.ok(names.includes(n), `tool ${n} in ${names}`);
    assert.ok(textOf(await client.callTool({ name: "list_sessions", arguments: {} })).includes(id));
    let firstHit = null;
    await until(async () => {
      const found = textOf(await client.callTool({ name: "search_meetings", arguments: { query: "Zanzibar" } })).includes(id);
      if (found) firstHit = Date.now() - started;
      return found;
    }, "the MCP search to find the meeting", 60_000);
    const transcript = textOf(await client.callTool({ name: "get_transcript", arguments: { session_id: id } }));
    const turns = readFileSync(join(sessionDir(program.p, id), "transcript.md"), "utf8").split("\n").filter((l) => /^\[\d\d:\d\d:\d\d\]/.test(l));
    assert.ok(turns.length > 0 && turns.every((l) => transcript.includes(l)), transcript);
    assert.ok(textOf(await client.callTool({ name: "get_summary", arguments: { session_id: id } })).includes(summary.structured.tldr));
    return { token, firstHit };
  } finally {
    await client.close();
  }
}

async function exportAndDelete(program, id, summary) {
  const { ui, p } = program;
  const out = mkdtempSync(join(tmpdir(), "tamsu-whole-export-"));
  try {
    await ui.click(".rail .nav-item[data-key=library]");
    await ui.click(row(id));
    await ui.waitFor(view(id));
    const path = join(out, "zanzibar.md");
    await program.saveAs(path, async () => {
      await ui.click(`${view(id)} .action-menu__btn`);
      await ui.click(".action-menu__item", "⇩ Export .md");
    });
    await until(() => existsSync(path) && readFileSync(path, "utf8") === summary.markdown, "the exported summary", 60_000);
    const exported = readFileSync(path, "utf8");
    assert.deepEqual(readdirSync(out), ["zanzibar.md"]);
    for (const dir of [p.env.HOME, process.cwd(), p.dir]) assert.ok(!existsSync(join(dir, "Zanzibar_planning.md")), `an export in ${dir}`);

    await ui.click(`${view(id)} .action-menu__btn`);
    await ui.click(".action-menu__item", "🗑 Delete recording…");
    await ui.waitFor(".modal", "Delete this recording?");
    await ui.fill(".modal input", "DELETE");
    await ui.click(".modal button", "Delete");
    await ui.gone(row(id));
    await until(() => !existsSync(sessionDir(p, id)), "the meeting's folder to go");
    return exported;
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

flow(
  "whole meeting: wizard with the provider card, a spoken meeting finalized with a summary, restart, search, a cited answer, MCP, export and delete",
  async (ctx, p, { webkit }) => {
    useDefaultFolder(p);
    const sound = await soundSetup(p);
    installModels(p);
    const embedder = join(p.root, "embedder");
    execFileSync(p.dev, ["test-model", "embedder", embedder], { stdio: "ignore" });
    p.env.TAMSU_EMBED_DIR = embedder;
    const fake = await fakeProvider(
      p,
      [
        { method: "GET", path: "/v1/models", replies: [{ body: { data: [{ id: "m-whole" }] } }] },
        { method: "POST", path: "/v1/chat/completions", replies: [{ body: { choices: [{ message: { content: SUMMARY } }] } }, { body: { choices: [{ message: { content: SUMMARY } }] } }, { stream: ANSWER }] },
      ],
      120,
    );
    try {
      const serveArgs = ["--server", sound.pulse.server];
      const program = webkit ? await inWindow(p, serveArgs) : await inChromium(ctx, p, serveArgs);
      program.p = p;
      await watchPage(program.ui);
      await wizard(program.ui, fake.baseUrl);
      const { id, finishedAt, seconds } = await record(program.ui, sound);
      const doneAt = await finalized(program.ui);
      const summary = JSON.parse(readFileSync(join(sessionDir(p, id), "summary.json"), "utf8"));
      assert.equal(summary.structured.tldr, JSON.parse(SUMMARY).tldr);
      let searchHit = null;
      await until(async () => {
        const hits = await program.ui.invoke("search_sessions", { req: { query: "Zanzibar" } });
        if (hits.some((h) => h.session_id === id)) searchHit = Date.now() - doneAt;
        return searchHit !== null;
      }, "search_sessions to find the meeting", 60_000);

      await libraryShows(program.ui, id, summary, seconds);
      await transcriptShows(program.ui, id);
      await program.restart();
      await watchPage(program.ui);
      await libraryShows(program.ui, id, summary, seconds);

      await searchFinds(program.ui, id, "Zanzibar");
      if (real) await searchFinds(program.ui, id, "quarterly budget");
      const firstPiece = await ask(program.ui, id);
      const { token, firstHit } = await mcp(program, id, summary);
      const exported = await exportAndDelete(program, id, summary);

      // Secrets only where they belong: the key in what went to the provider, the token in the connect
      // command the MCP section shows and in the client's own requests.
      const answers = await program.ui.eval("return window.__answers;");
      for (const [name, text] of answers) {
        assert.ok(!text.includes(KEY), `the key in the answer of ${name}`);
        if (!["mcp_status", "mcp_apply"].includes(name)) assert.ok(!text.includes(token), `the token in the answer of ${name}`);
      }
      const log = profileLog(p);
      for (const [what, secret] of [["key", KEY], ["token", token]]) {
        assert.ok(!log.includes(secret), `the ${what} in the profile's log`);
        assert.ok(!exported.includes(secret), `the ${what} in the exported file`);
      }
      assert.ok(fake.requests().some((r) => r.path === "/v1/chat/completions"), "the provider was asked");

      console.log(
        `     figures (${webkit ? "WebKitGTK" : "chromium"}): Finish to the card's last state ${doneAt - finishedAt} ms; then to the first search_sessions hit ${searchHit} ms;` +
          ` first MCP search hit ${firstHit} ms after connecting; the question's first streamed piece ${firstPiece} ms` +
          (webkit ? `; main window ready ${program.ready.join(" ms, ")} ms` : ""),
      );
    } finally {
      fake.child.kill("SIGTERM");
    }
  },
  { webkit: true },
);

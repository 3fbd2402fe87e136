// A meeting's view in chromium against `tamsu-dev ui serve`: its header (title, date, tags), the summary's
// paste-in, edit and export, and deleting it, each checked in the profile's files.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { cardShows } from "../finalizeCard.mjs";
import { answerDialog } from "../gatesLib.mjs";
import { emitFrom, endProcess, pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, noticeTitles, openPage } from "../lib.mjs";
import { playerControlsWork } from "../playerChecks.mjs";
import { fakeProvider, useProvider } from "../provider.mjs";
import { installGeneratedParakeet, meeting, noteLibrary, recordedSession, sessionDir } from "../sessions.mjs";

const manifest = (p, id) => JSON.parse(readFileSync(join(sessionDir(p, id), "manifest.json"), "utf8"));
const rowOrder = (page) => page.$$eval(".session-row", (els) => els.map((e) => e.dataset.session));
const viewOf = (id) => `.session-view[data-session="${id}"]`;

async function openSession(page, id) {
  await page.click(`.session-row[data-session="${id}"]`);
  await page.waitForSelector(viewOf(id));
}

flow("session header: a blank title clears it and the heading shows the date; a new date re-sorts the list, an unchanged one writes nothing", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(viewOf(ids.gamma));
  assert.deepEqual(await rowOrder(page), [ids.gamma, ids.beta, ids.alpha]);

  const date = (await page.textContent(`${viewOf(ids.gamma)} .session-date`)).trim();
  await page.click(`${viewOf(ids.gamma)} h1.summary-pane__title`);
  await page.fill(".session-title-input", "   ");
  await page.press(".session-title-input", "Enter");
  await until(() => manifest(p, ids.gamma).title === "", "the title cleared");
  await page.waitForFunction(([sel, d]) => document.querySelector(sel)?.textContent === d, [`${viewOf(ids.gamma)} h1.summary-pane__title`, date]);

  // Gamma moved to the day before Alpha: it sorts last.
  const before = manifest(p, ids.alpha).created_at_unix_seconds - 86400;
  const day = new Date(before * 1000);
  const pad = (n) => String(n).padStart(2, "0");
  await page.click(`${viewOf(ids.gamma)} .session-date`);
  await page.fill("input[aria-label='Recording date']", `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`);
  await page.click(".date-edit button:has-text('Save')");
  await page.waitForFunction(
    ([a, g]) => {
      const rows = [...document.querySelectorAll(".session-row")].map((e) => e.dataset.session);
      return rows.indexOf(g) === rows.length - 1 && rows.includes(a);
    },
    [ids.alpha, ids.gamma],
  );
  assert.ok(manifest(p, ids.gamma).created_at_unix_seconds < manifest(p, ids.alpha).created_at_unix_seconds);

  // Saved unchanged: the manifest keeps its bytes and its time.
  await openSession(page, ids.beta);
  const file = join(sessionDir(p, ids.beta), "manifest.json");
  const [bytes, mtime] = [readFileSync(file, "utf8"), statSync(file).mtimeMs];
  await page.click(`${viewOf(ids.beta)} .session-date`);
  await page.click(".date-edit button:has-text('Save')");
  await page.waitForSelector(`${viewOf(ids.beta)} .session-date`);
  // A later edit of the same manifest proves the page settled before the comparison.
  await page.click(`${viewOf(ids.beta)} h1.summary-pane__title`);
  await page.press(".session-title-input", "Escape");
  assert.equal(readFileSync(file, "utf8"), bytes);
  assert.equal(statSync(file).mtimeMs, mtime);
});

flow("session tags: created with a colour the hex rule accepts, edited in their dialog with trimmed texts, and removed", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(viewOf(ids.gamma));
  const view = viewOf(ids.gamma);

  await page.click(`${view} .tag-combobox__input`);
  await page.fill(`${view} .tag-combobox__input`, "Roadmap");
  await page.click(`${view} .tag-combobox__create:has-text('+ create "Roadmap"')`);
  const hex = `${view} .color-picker__hex`;
  for (const bad of ["#abcd", "abc123"]) {
    await page.fill(hex, bad);
    await page.waitForSelector(`${view} .color-picker__invalid:has-text('invalid hex')`);
  }
  await page.fill(hex, "#abc");
  await page.waitForFunction((sel) => !document.querySelector(sel), `${view} .color-picker__invalid`);
  await page.click(`${view} button:has-text('Create & add')`);
  await page.waitForSelector(`${view} .tag-chip[data-tag='Roadmap']`);
  const tags = () => p.command("list_tags");
  const roadmap = tags().find((t) => t.name === "Roadmap");
  assert.equal(roadmap.color_hex.toLowerCase(), "#abc");
  assert.deepEqual(manifest(p, ids.gamma).tag_ids, [roadmap.id]);

  await page.click(`${view} .tag-chip[data-tag='Roadmap'] .tag-chip__pencil`);
  await page.waitForSelector(".modal:has-text('Tag settings — Roadmap')");
  const [promptField, vocabField] = await page.$$(".modal textarea");
  await promptField.fill("  Name every owner.  \n");
  await vocabField.fill("\n Northwind, Aurora  ");
  await page.click(".modal button.btn--primary");
  await page.waitForSelector(".modal", { state: "detached" });
  const edited = tags().find((t) => t.id === roadmap.id);
  assert.equal(edited.prompt_md, "Name every owner.");
  assert.equal(edited.vocab_md, "Northwind, Aurora");

  await page.click(`${view} .tag-chip[data-tag='Roadmap'] .tag-chip__x`);
  await page.waitForSelector(`${view} .tag-chip[data-tag='Roadmap']`, { state: "detached" });
  assert.deepEqual(manifest(p, ids.gamma).tag_ids ?? [], []);
  assert.equal(tags().find((t) => t.id === roadmap.id).use_count, 0);
});

flow("summary: a pasted summary is saved with its TL;DR, edited through the menu, and exported where the save dialog chose", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  const out = mkdtempSync(join(tmpdir(), "tamsu-export-"));
  try {
        await p.serve();
    const page = await openPage(ctx, p);
    const view = viewOf(ids.gamma);
    await page.waitForSelector(view);
    await page.click(`${view} button[role=tab]:has-text('Summary')`);
    // No provider is configured: the paste-in state.
    await page.fill(`${view} textarea.summary-edit`, "**TL;DR** Ship in May.\n\n## Decisions\n- Ship in May");
    await page.click(`${view} button:has-text('Save summary')`);
    await page.waitForSelector(`${view} .tldr-callout`);
    assert.match(await page.textContent(`${view} .tldr-callout`), /Ship in May\./);
    const summary = () => JSON.parse(readFileSync(join(sessionDir(p, ids.gamma), "summary.json"), "utf8"));
    assert.equal(summary().provider, "manual");
    assert.equal(summary().user_edited, true);

    // Edit through the menu, then the export proposes the title's file name and writes the Markdown.
    await page.click(`${view} .action-menu__btn`);
    await page.click(".action-menu__item:has-text('✎ Edit summary')");
    await page.waitForSelector(`${view} .md-editor`);
    await page.click(`${view} .md-editor .ProseMirror`);
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" Owners named.");
    await page.click(`${view} .summary-actions button:has-text('Save')`);
    await page.waitForSelector(`${view} .summary-panel__body`);
    await until(() => summary().markdown.includes("Owners named."), "the edit saved");

    const path = join(out, "exported.md");
    await answerDialog(p, path);
    await page.click(`${view} .action-menu__btn`);
    await page.click(".action-menu__item:has-text('⇩ Export .md')");
    // The export writes the chosen file in place, so its bytes may land after the file appears.
    await until(() => existsSync(path) && readFileSync(path, "utf8") === summary().markdown, "the exported Markdown");
    // The saved export says where it went.
    await page.waitForSelector(`.bgfin-toast[data-notice-id="export"]:has-text("Saved to ${path}")`);

    // With no dialog answer a browser page has no save dialog to show: it says so rather than nothing.
    await page.click(`${view} .action-menu__btn`);
    await page.click(".action-menu__item:has-text('⇩ Export .md')");
    await page.waitForSelector(".modal:has-text(\"Couldn't open the save dialog\")");
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

flow("delete: only a typed DELETE enables it; the folder goes and the next meeting opens", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  const view = viewOf(ids.gamma);
  await page.waitForSelector(view);
  await page.click(`${view} .action-menu__btn`);
  await page.click(".action-menu__item:has-text('🗑 Delete recording…')");
  await page.waitForSelector(".modal:has-text('Delete this recording?')");
  const input = ".modal input";
  for (const typed of ["", "delete", "DELETE "]) {
    await page.fill(input, typed);
    assert.equal(await page.isDisabled(`.modal button:text-is('Delete')`), true, `"${typed}" enables Delete`);
  }
  await page.fill(input, "DELETE");
  await page.click(`.modal button:text-is('Delete')`);
  await page.waitForSelector(viewOf(ids.beta));
  assert.equal(existsSync(sessionDir(p, ids.gamma)), false);
  assert.deepEqual(await rowOrder(page), [ids.beta, ids.alpha]);
});

/** A 20 s recorded meeting finalized with a stub recogniser: a near turn at 0 s, a far one at 9 s. */
function finalizedMeeting(p, id) {
  recordedSession(p, id, 20);
  execFileSync(p.dev, ["finalize", "run", id, "--profile", p.dir, "--skip-label-gate", "--stub-asr", `We agreed on ${id}`], { env: p.env, stdio: ["ignore", "pipe", "pipe"] });
}

async function cutAt(page, id, stamp, item) {
  const view = viewOf(id);
  await page.click(`${view} button[role=tab]:has-text('Transcript')`);
  const turn = `${view} .turn:has(.turn-ts:text-is('${stamp}'))`;
  await page.click(turn, { button: "right" });
  await page.click(`.ctx-menu__item:text-is('${item}')`);
}

flow("transcript cuts: a refused split says why, a split moves the rest to \"Split recording\", a trim keeps the start", async (ctx, p) => {
  readyProfile(p);
  finalizedMeeting(p, "meet1");
  finalizedMeeting(p, "meet2");
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".session-row");
  await openSession(page, "meet1");

  await cutAt(page, "meet1", "00:00:00", "Split into new meeting");
  await page.click(".modal button:has-text('Split here')");
  await until(async () => (await noticeTitles(page)).includes("Could not split"), "the refusal notice");
  // A split at the meeting's very start would leave nothing behind.
  assert.match(await page.textContent(".bgfin-toast:has-text('Could not split')"), /nothing would be left/);

  // From the keyboard: the line takes focus and Shift+F10 opens its menu, whose first item has the focus.
  await page.focus(`${viewOf("meet1")} .turn:has(.turn-ts:text-is('00:00:09'))`);
  await page.keyboard.press("Shift+F10");
  await page.waitForSelector(".ctx-menu .ctx-menu__item:text-is('Split into new meeting'):focus");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".modal:has-text('Split into a new meeting at 00:00:09?')");
  // The dialog says which side the chosen turn goes to, and the cut below bears it out.
  const said = await page.textContent(".modal__body");
  assert.match(said, /^Keeps everything before this turn\. This turn — “We agreed on meet1” — and everything after it move into a new recording titled “Split recording”/);
  assert.match(said, /The audio is cut at 00:00:09, where this turn starts\./);
  await page.click(".modal button:has-text('Split here')");
  await until(async () => (await noticeTitles(page)).includes("Split into a new meeting"), "the split notice");
  await page.waitForSelector(".session-row .session-row__name:text-is('Split recording')");
  const rows = await page.$$eval(".session-row", (els) => els.map((e) => e.dataset.session));
  assert.equal(rows.length, 3);
  const fresh = rows.find((r) => r !== "meet1" && r !== "meet2");
  const stamps = (id) => [...readFileSync(join(sessionDir(p, id), "transcript.md"), "utf8").matchAll(/^\[(\d\d:\d\d:\d\d)\] \*\*(\w+)\*\*/gm)].map((m) => `${m[1]} ${m[2]}`);
  await until(() => existsSync(join(sessionDir(p, fresh), "transcript.md")), "the new meeting's transcript");
  // Kept: what came before the turn; the turn itself opens the new meeting.
  assert.deepEqual(stamps("meet1"), ["00:00:00 Me"]);
  assert.deepEqual(stamps(fresh), ["00:00:00 Them"]);
  assert.equal(manifest(p, "meet1").chunks[0].duration_seconds, 9);
  // The open meeting's player takes the shortened audio without a reopen, and reads its length as the header does.
  const player = `${viewOf("meet1")} audio.playback__audio`;
  await page.waitForFunction((sel) => Math.abs(document.querySelector(sel)?.duration - 9) < 0.5, player);
  await page.waitForSelector(`${viewOf("meet1")} .session-meta:has-text("0:09")`);

  await openSession(page, "meet2");
  await cutAt(page, "meet2", "00:00:09", "Delete from here");
  await page.waitForSelector(".modal:has-text('Delete everything from 00:00:09 on?')");
  await page.click(".modal button:has-text('Delete from here')");
  await until(async () => (await noticeTitles(page)).includes("Trimmed to 0:09"), "the trim notice");
  assert.equal(manifest(p, "meet2").chunks[0].duration_seconds, 9);
});

flow("player: the meeting's Ogg Opus plays under its own controls (length, play, seek), and a finished cascade replaces its source and revokes the old one", async (ctx, p) => {
  readyProfile(p);
  finalizedMeeting(p, "meet1");
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(viewOf("meet1"));
  const player = `${viewOf("meet1")} audio.playback__audio`;
  // The element draws nothing: the player's own controls stand in for it.
  await page.waitForSelector(player, { state: "attached" });
  await page.waitForFunction((sel) => document.querySelector(sel).readyState >= 3, player);
  const first = await page.$eval(player, (a) => ({ src: a.src, duration: a.duration }));
  assert.ok(Math.abs(first.duration - 20) < 0.5, `duration ${first.duration}`);
  await playerControlsWork(
    (body) => page.evaluate(`(async () => { ${body} })()`),
    viewOf("meet1"),
    (label) => page.click(`${viewOf("meet1")} .playback button[aria-label="${label}"]`),
  );

  await emitFrom(page, "tamsu://session/meet1/progress", { stage: "done", progress: 1 });
  await page.waitForFunction(([sel, old]) => document.querySelector(sel).src !== old, [player, first.src]);
  const oldGone = await page.evaluate((url) => fetch(url).then(() => false, () => true), first.src);
  assert.equal(oldGone, true, "the old Blob URL still answers");
  await page.waitForFunction((sel) => document.querySelector(sel).readyState >= 3, player);
});

// One reply serves the summary and the chapters: each reads only its own keys.
const REPLY = JSON.stringify({
  tldr: "The budget review starts now.",
  action_items: [],
  decisions: ["Start the review"],
  open_questions: [],
  key_topics: ["budget"],
  chapters: [
    { title: "Opening", start_hms: "00:00:00" },
    { title: "Reply", start_hms: "00:00:09" },
  ],
});

flow("summary and chapters from the loopback provider: Generate, its notices, the TL;DR call-out, then Extract chapters", async (ctx, p) => {
  readyProfile(p);
  finalizedMeeting(p, "meet1");
  const script = join(p.root, "provider.json");
  writeFileSync(script, JSON.stringify([{ method: "POST", path: "/v1/chat/completions", replies: [{ status: 200, body: { choices: [{ message: { content: REPLY } }] } }] }]));
  const fake = spawn(p.dev, ["fake-provider", "--script", script], { env: p.env, stdio: ["ignore", "pipe", "inherit"] });
  try {
    const base = JSON.parse(await new Promise((r) => createInterface({ input: fake.stdout }).once("line", r))).base_url;
    p.command("set_provider", { provider: "openai", config: { api_key: "sk-loopback-1234", model: "m", base_url: `${base}/v1` } });
    p.command("write_settings", { settings: { ...p.command("read_settings"), default_summary_provider: "openai" } });
    await p.serve();
    const page = await openPage(ctx, p);
    const view = viewOf("meet1");
    await page.waitForSelector(view);
    await page.click(`${view} button[role=tab]:has-text('Summary')`);
    await page.click(`${view} button:has-text('Generate summary')`);
    await until(async () => (await noticeTitles(page)).includes("Summary ready"), "Summary ready");
    await page.waitForSelector(`${view} .tldr-callout:has-text('The budget review starts now.')`);

    await page.click(`${view} button[role=tab]:has-text('Transcript')`);
    await page.click(`${view} .chapters button:has-text('Extract chapters')`);
    await page.waitForSelector(`${view} .chapters button:has-text('Regenerate Chapters')`);
    assert.deepEqual(await page.$$eval(`${view} .chapters__item strong`, (els) => els.map((e) => e.textContent)), ["Opening", "Reply"]);
    assert.match(await page.textContent(`${view} .chapters__title`), /\(2\)/);
    assert.equal(await page.isEnabled(`${view} .chapters__item >> nth=1`), true, "a chapter of a meeting with audio seeks");
  } finally {
    await endProcess(fake, 5000);
  }
});

/** An m4a of 8 s: a syllabic tone at `db` dBFS (speech-like when loud, near silence at -70). */
function memo(p, name, db) {
  const path = join(p.root, name);
  const tone = `sine=frequency=320:duration=8,volume=${db}dB,apulsator=hz=4`;
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", tone, "-ac", "1", "-ar", "16000", "-c:a", "aac", "-y", path], { stdio: "ignore" });
  return path;
}

async function importDialog(page, { title = "", notes = "", audio = null, p = null }) {
  await page.click("button:has-text('+ Meeting')");
  await page.waitForSelector(".import-dialog");
  if (title) await page.fill(".import-dialog input[placeholder^='e.g.']", title);
  if (notes) await page.fill(".import-dialog textarea", notes);
  if (audio) {
    await answerDialog(p, audio);
    await page.click(".import-dialog button:has-text('Choose audio…')");
    await page.waitForSelector(`.import-dialog__file:text-is('${audio.split("/").pop()}')`);
  }
}

flow("import: a notes-only meeting with a blank title is created and selected; an audio file runs the cascade under its file name; a near-silent one asks first", async (ctx, p) => {
  readyProfile(p);
  installGeneratedParakeet(p);
  const loud = memo(p, "memo.m4a", -12);
  const quiet = memo(p, "quiet.m4a", -70);
  await p.serve();
  const page = await openPage(ctx, p);

  await importDialog(page, { title: "   ", notes: "We met about the roadmap." });
  await page.click(".import-dialog button:has-text('Create')");
  await page.waitForSelector(".session-row--active");
  const noteId = await page.$eval(".session-row--active", (e) => e.dataset.session);
  assert.equal(manifest(p, noteId).title ?? null, null);
  await page.waitForSelector(viewOf(noteId));

  await importDialog(page, { audio: loud, p });
  await page.click(".import-dialog button:has-text('Import & transcribe')");
  await cardShows(page, { title: "memo.m4a transcribed ✓" }, "the imported meeting's cascade under its file name", 120000);
  const audioId = await page.$eval(".session-row--active", (e) => e.dataset.session);
  assert.match(audioId, /^tamsu-import-/);
  assert.ok(existsSync(join(sessionDir(p, audioId), "transcript.md")));

  await importDialog(page, { audio: quiet, p });
  await page.click(".import-dialog button:has-text('Import & transcribe')");
  await page.waitForSelector(".modal:has-text('Audio looks rough')");
  await page.click(".modal button:text-is('Cancel')");
  await page.waitForSelector(".modal", { state: "detached" });
  const rows = await page.$$eval(".session-row", (els) => els.map((e) => e.dataset.session));
  const quietId = rows.find((r) => r !== audioId && r.startsWith("tamsu-import-"));
  assert.ok(quietId, `rows: ${rows}`);
  assert.equal(existsSync(join(sessionDir(p, quietId), "transcript.md")), false);
});

const clipboard = async (p) => (await (await fetch(`${p.origin}/shell/state`, { headers: { Authorization: `Bearer ${p.token}` } })).json()).clipboard;

flow("actions: repair with nothing missing says so; Copy all puts the prompt header first without a provider and the text alone with one", async (ctx, p) => {
  readyProfile(p);
  finalizedMeeting(p, "meet1");
  const transcript = readFileSync(join(sessionDir(p, "meet1"), "transcript.md"), "utf8");
  await p.serve();
  const page = await openPage(ctx, p);
  const view = viewOf("meet1");
  await page.waitForSelector(view);
  await page.click(`${view} .action-menu__btn`);
  await page.click(".action-menu__item:has-text('🩺 Repair missing files')");
  // Asked from the Transcript tab (where this meeting opens), the answer still shows.
  assert.equal(await page.$eval(`${view} .session-tab`, (e) => e.dataset.tab), "transcript");
  await page.waitForSelector(`${view} .session-error:text-is('Nothing to repair — all files present.')`);

  await page.click(`${view} button[role=tab]:has-text('Transcript')`);
  await page.click(`${view} button:text-is('Copy all')`);
  await until(async () => (await clipboard(p))?.startsWith("You are an analyst summarizing a meeting transcript."), "the prompt header on the clipboard");
  assert.ok((await clipboard(p)).includes(transcript.trim()));

  const [status] = await pageInvoke(page, "set_provider", { provider: "ollama", config: { api_key: null, model: "m", base_url: "http://127.0.0.1:9" } });
  assert.equal(status, 200);
  await pageInvoke(page, "write_settings", { settings: { ...(await pageInvoke(page, "read_settings"))[1], default_summary_provider: "ollama" } });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await page.click(`${view} button[role=tab]:has-text('Transcript')`);
  await page.click(`${view} button:text-is('Copy all')`);
  await until(async () => (await clipboard(p)) === transcript, "the transcript alone on the clipboard");
});

flow("a meeting deleted by another window while open leaves the pane on the next one", async (ctx, p) => {
  readyProfile(p);
  const ids = noteLibrary(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(viewOf(ids.gamma));
  const other = await openPage(ctx, p, "mini");
  const [status, answer] = await pageInvoke(other, "delete_session", { sessionId: ids.gamma });
  assert.equal(status, 200, JSON.stringify(answer));
  await page.waitForSelector(viewOf(ids.beta));
  assert.deepEqual(await rowOrder(page), [ids.beta, ids.alpha]);
});

const menuItems = async (page, view) => {
  await page.click(`${view} .action-menu__btn`);
  const items = await page.$$eval(".action-menu__item", (els) => els.map((e) => e.textContent));
  await page.keyboard.press("Escape");
  await page.waitForSelector(".action-menu__pop", { state: "detached" });
  return items;
};

flow("polish with a failing provider counts the cleaned segments and failed batches; chapters without a reason or audio; Delete chat only with a thread", async (ctx, p) => {
  // The polish sends one batch per chunk at once: whichever comes first is answered, the other two fail.
  // Then the chapters of the imported meeting, then one chat answer.
  const fake = await fakeProvider(p, [
    {
      method: "POST",
      path: "/v1/chat/completions",
      replies: [
        { status: 200, body: { choices: [{ message: { content: JSON.stringify({ cleaned: ["We agreed, finally."] }) } }] } },
        { status: 500, body: { error: { message: "overloaded" } } },
        { status: 500, body: { error: { message: "overloaded" } } },
        { status: 200, body: { choices: [{ message: { content: REPLY } }] } },
        { stream: ["Noted."] },
      ],
    },
  ]);
  try {
    readyProfile(p);
    // Finalized before the provider is set: the cascade would summarize and polish through it.
    meeting(p, "meet3", "we agreed", { chunks: 3 });
    useProvider(p, fake.baseUrl);
    const dev = (...args) => execFileSync(p.dev, args, { env: p.env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    const memo = JSON.parse(
      dev("library", "import-markdown", JSON.stringify({ title: "Memo", transcript_md: "[00:00:00] **Me**: Opening.\n\n[00:00:09] **Them**: Reply.", summary_md: "", notes_md: "", tag_ids: [] }), "--profile", p.dir),
    );
    p.command("session_meta_update", { req: { session_id: memo, created_at_unix_seconds: manifest(p, "meet3").created_at_unix_seconds - 3600 } });
    await p.serve();
    const page = await openPage(ctx, p);
    const view = viewOf("meet3");
    await page.waitForSelector(view);

    await page.click(`${view} .action-menu__btn`);
    await page.click(".action-menu__item:has-text('✨ Polish Transcript')");
    await page.click(".modal button:text-is('Polish')");
    await until(async () => (await noticeTitles(page)).includes("Transcript polished"), "the polish notice", 30000);
    assert.equal(await page.textContent(".bgfin-toast:has-text('Transcript polished') .bgfin-toast__body"), "1 segment cleaned · 2 batches failed");
    assert.equal(readFileSync(join(sessionDir(p, "meet3"), "transcript.md"), "utf8").split("We agreed, finally.").length, 2);

    // The imported meeting has no audio: its chapters are listed but do not seek.
    await openSession(page, memo);
    const memoView = viewOf(memo);
    await page.click(`${memoView} button[role=tab]:has-text('Transcript')`);
    await page.route("**/ipc/extract_session_chapters", (r) => r.fulfill({ contentType: "application/json", body: JSON.stringify({ skipped: true, reason: null, chapters: [] }) }));
    await page.click(`${memoView} .chapters button:has-text('Extract chapters')`);
    await page.waitForSelector(`${memoView} .chapters__error:text-is('Chapter extraction was skipped — the transcript may be empty.')`);
    await page.unroute("**/ipc/extract_session_chapters");
    await page.click(`${memoView} .chapters button:has-text('Extract chapters')`);
    await page.waitForSelector(`${memoView} .chapters button:has-text('Regenerate Chapters')`);
    assert.equal(await page.locator(`${memoView} .chapters__error`).count(), 0);
    assert.equal(await page.locator(`${memoView} audio`).count(), 0);
    assert.deepEqual(await page.$$eval(`${memoView} .chapters__item`, (els) => els.map((e) => e.disabled)), [true, true]);

    // No thread, no "Delete chat…"; one answer later it is offered, also after a reload; deleted, it goes.
    await openSession(page, "meet3");
    assert.ok(!(await menuItems(page, view)).includes("🗑 Delete chat…"));
    await page.click(`${view} button[role=tab]:has-text('Chat')`);
    await page.fill(".meeting-chat__input", "What did we agree?");
    await page.press(".meeting-chat__input", "Enter");
    await page.waitForSelector(".meeting-chat__bubble--assistant:has-text('Noted.')");
    assert.ok((await menuItems(page, view)).includes("🗑 Delete chat…"));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
    await page.waitForSelector(view);
    await until(async () => (await menuItems(page, view)).includes("🗑 Delete chat…"), "Delete chat offered for the stored thread");
    await page.click(`${view} .action-menu__btn`);
    await page.click(".action-menu__item:has-text('🗑 Delete chat…')");
    await page.click(".modal .btn--danger-confirm");
    await page.waitForSelector(".modal", { state: "detached" });
    await until(async () => !(await menuItems(page, view)).includes("🗑 Delete chat…"), "Delete chat gone with the thread");
    assert.equal(fake.requests().length, 5);
  } finally {
    await endProcess(fake.child, 5000);
  }
});

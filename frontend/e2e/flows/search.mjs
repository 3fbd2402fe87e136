// The search view and questions over the library in chromium against `tamsu-dev ui serve`, on meetings
// finalized with the stub recogniser, the generated text embedder and the fake provider.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { endProcess, readyProfile, until } from "../harness.mjs";
import { flow, noticeTitles } from "../lib.mjs";
import { fakeProvider, useProvider } from "../provider.mjs";
import { meeting, sessionDir } from "../sessions.mjs";

const dev = (p, ...args) => execFileSync(p.dev, args, { env: p.env, stdio: ["ignore", "pipe", "pipe"], encoding: "utf8" });

/** A summary whose decisions the search reads, as an edit leaves it plus its structured part. */
function summaryWithDecision(p, id, decision) {
  p.command("summary_save_edit", { sessionId: id, markdown: `## Decisions\n\n- ${decision}` });
  const file = join(sessionDir(p, id), "summary.json");
  const s = JSON.parse(readFileSync(file, "utf8"));
  s.structured.decisions = [decision];
  writeFileSync(file, JSON.stringify(s, null, 2));
}

/** The generated embedder for question answering, named to the server through its environment. */
function embedder(p) {
  const dir = join(p.root, "embedder");
  dev(p, "test-model", "embedder", dir);
  p.env.TAMSU_EMBED_DIR = dir;
}

/** A page whose clock reads `timezoneId`, so local days differ from UTC ones. */
async function openIn(ctx, p, timezoneId) {
  const page = await ctx.newPage();
  page.on("pageerror", (e) => console.error("[main] page error:", e.message));
  if (timezoneId) await (await ctx.newCDPSession(page)).send("Emulation.setTimezoneOverride", { timezoneId });
  await page.goto(p.pageUrl("main"));
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  return page;
}

const goto = async (page, key) => {
  await page.click(`.rail .nav-item[data-key=${key}]`);
  await page.waitForSelector(`[data-route=${key}]`);
};
const QUERY = ".search-view__input";

/** Keeps in the page, under window.seen[key], each new text of the elements matching `sel`: a state may
 * pass quicker than a look from outside. */
const keepSeen = (page, key, sel) =>
  page.evaluate(
    ([key, sel]) => {
      window.seen ??= {};
      const list = (window.seen[key] = []);
      const look = () => {
        for (const el of document.querySelectorAll(sel)) if (list.at(-1) !== el.textContent) list.push(el.textContent);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      look();
    },
    [key, sel],
  );
const marks = (page, sel) => page.$$eval(`${sel} mark`, (els) => els.map((e) => e.textContent.toLowerCase()));
const countIs = (page, text) => page.waitForFunction((t) => document.querySelector(".search-view__count")?.textContent === t, text);
/** Every call of command `name` the page makes from now on, as sent. */
const calls = (page, name) => {
  const seen = [];
  page.on("request", (r) => r.url().includes(`/ipc/${name}`) && seen.push(JSON.parse(r.postData() ?? "{}")));
  return seen;
};

flow("search: words, a phrase and a word, the counts, matches opening their tabs, a tag alone, the filters' count and the local day", async (ctx, p) => {
  readyProfile(p);
  meeting(p, "pilot", "the quarterly pilot budget was approved", { title: "Pilot review" });
  meeting(p, "hiring", "the hiring budget needs two engineers", { title: "Hiring sync" });
  summaryWithDecision(p, "pilot", "The steering group signed off the forecast.");
  const tag = p.command("create_tag", { req: { name: "Client", color_hex: "#abc" } });
  p.command("session_assign_tags", { sessionId: "hiring", tagIds: [tag.id] });
  dev(p, "contacts", "upsert", "Dana Field", "--email", "dana@example.invalid", "--profile", p.dir);
  await p.serve();
  const page = await openIn(ctx, p, "Pacific/Auckland");
  await goto(page, "search");
  const searches = calls(page, "search_sessions");

  await page.fill(QUERY, "quarterly");
  await countIs(page, "1 match");
  const hit = '.search-hit[data-session="pilot"]';
  assert.ok((await marks(page, hit)).length > 0);
  assert.deepEqual([...new Set(await marks(page, hit))], ["quarterly"]);
  assert.equal(await page.locator(".search-hit").count(), 1);
  // The snippet reads as the session view shows it: emphasis drawn, no Markdown marks.
  const snippet = await page.textContent(`${hit} .search-hit__match[data-source=transcript]`);
  assert.doesNotMatch(snippet, /\*\*|^#|\s#+\s/, snippet);

  await page.fill(QUERY, '"pilot budget" approved');
  await page.waitForFunction((sel) => [...document.querySelectorAll(`${sel} mark`)].some((m) => m.textContent.toLowerCase() === "pilot budget"), hit);
  assert.deepEqual([...new Set(await marks(page, hit))].sort(), ["approved", "pilot budget"]);
  await countIs(page, "1 match");

  await page.fill(QUERY, "budget");
  await countIs(page, "2 matches");

  // A transcript match opens the meeting on its transcript with the turn found.
  await page.fill(QUERY, "quarterly");
  await countIs(page, "1 match");
  await page.click(`${hit} .search-hit__match[data-source=transcript]`);
  await page.waitForSelector('.session-view[data-session="pilot"]');
  await page.waitForSelector(".turn--found");
  assert.equal(await page.textContent("button[role=tab][aria-selected=true]"), "Transcript");

  // A summary match: the summary tab with the paragraph marked.
  await goto(page, "search");
  await page.fill(QUERY, "forecast");
  await page.waitForSelector(`${hit} .search-hit__match[data-source=summary]`);
  await page.click(`${hit} .search-hit__match[data-source=summary]`);
  const found = await page.waitForSelector(".md-found");
  assert.equal(await page.textContent("button[role=tab][aria-selected=true]"), "Summary");
  assert.match(await found.textContent(), /forecast/);

  // A tag alone: no words, the tagged meeting found by the filter.
  await goto(page, "search");
  await page.click("button:has-text('Filters ▾')");
  await page.click(".search-view__filters button:has-text('○ Client')");
  await page.waitForFunction(() => document.querySelectorAll(".search-hit").length === 1 && document.querySelector('.search-hit[data-session="hiring"]'));
  assert.equal(await page.textContent('.search-hit[data-session="hiring"] .search-hit__meta'), "matched on metadata (date / tag filter)");
  assert.deepEqual(searches.at(-1).req, { tag_ids: [tag.id] });
  assert.equal(await page.textContent(".search-view__filters-toggle"), "Hide filters ▴ (1 active)");

  // People narrow the search but are not counted.
  await page.click(".search-view__filters button:has-text('○ Dana Field')");
  await page.waitForSelector(".search-view__filters button:has-text('✕ Dana Field')");
  assert.equal(await page.textContent(".search-view__filters-toggle"), "Hide filters ▴ (1 active)");
  assert.equal(await page.getAttribute(".search-view__filters button:has-text('Dana Field')", "title"), "dana@example.invalid");
  await page.click(".search-view__filters button:has-text('✕ Dana Field')");

  // The same day as From and To is that local day: midnight in Auckland (UTC+13 in December) to its last second.
  await page.fill("input[aria-label=From]", "2026-12-18");
  assert.equal(await page.textContent(".search-view__filters-toggle"), "Hide filters ▴ (2 active)");
  const ranged = page.waitForRequest((r) => r.url().includes("/ipc/search_sessions") && (r.postData() ?? "").includes("date_to"));
  await page.fill("input[aria-label=To]", "2026-12-18");
  const req = JSON.parse((await ranged).postData()).req;
  assert.equal(req.date_from, Date.UTC(2026, 11, 17, 11) / 1000);
  assert.equal(req.date_to, req.date_from + 86_399);
  await page.click(".search-view__filters-toggle");
  assert.equal(await page.textContent(".search-view__filters-toggle"), "Filters ▾ (3 active)");

  // A failed search empties the hits and says why; the next change searches again.
  await page.click(".search-view__filters-toggle");
  await page.click("button:has-text('Clear dates')");
  await page.waitForSelector('.search-hit[data-session="hiring"]');
  await page.route("**/ipc/search_sessions", (route) =>
    route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ kind: "Io", code: "TAMSU-E001", message: "io: disk", friendly: "The library could not be read." }) }),
  );
  await page.fill(QUERY, "hiring");
  await page.waitForSelector(".search-view__error");
  assert.equal(await page.textContent(".search-view__error"), "The library could not be read. (TAMSU-E001)");
  assert.equal(await page.locator(".search-hit").count(), 0);
  await page.unroute("**/ipc/search_sessions");
  await page.fill(QUERY, "hiring ");
  await page.waitForSelector('.search-hit[data-session="hiring"]');
  assert.equal(await page.locator(".search-view__error").count(), 0);
});

flow("search: '(' and '*' are taken literally and highlighted", async (ctx, p) => {
  readyProfile(p);
  meeting(p, "costs", "costs rose", { title: "Budget (draft) 5*2" });
  meeting(p, "plain", "nothing special", { title: "Plain" });
  await p.serve();
  const page = await openIn(ctx, p);
  await goto(page, "search");
  for (const q of ["(", "*"]) {
    await page.fill(QUERY, q);
    await page.waitForFunction((c) => [...document.querySelectorAll(".search-hit mark")].some((m) => m.textContent === c), q);
    // Every transcript holds both characters (its provider line and speaker names); only one title does.
    assert.deepEqual(await marks(page, '.search-hit[data-session="costs"] .search-hit__title'), [q]);
    assert.deepEqual(await marks(page, '.search-hit[data-session="plain"] .search-hit__title'), []);
    assert.deepEqual([...new Set(await marks(page, ".search-hit"))], [q]);
  }
});

flow("questions: a question typed within the pause runs no search; without a provider Ask opens the dialog and sends nothing", async (ctx, p) => {
  readyProfile(p);
  meeting(p, "pilot", "the quarterly pilot budget was approved", { title: "Pilot review" });
  await p.serve();
  const page = await openIn(ctx, p);
  await page.clock.install();
  await goto(page, "search");
  await countIs(page, "1 match");
  const searches = calls(page, "search_sessions");
  const asks = calls(page, "qa_ask_stream");
  await page.route("**/ipc/open_external", (route) => route.fulfill({ status: 200, contentType: "application/json", body: "null" }));

  // The page's clock stands still while typing: "?" follows "pilot" 100 ms later, then a whole second passes.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.focus(QUERY);
  await page.keyboard.type("pilot");
  await page.clock.runFor(100);
  await page.keyboard.type("?");
  await page.clock.runFor(1000);
  await page.waitForSelector("button:has-text('Ask')");
  assert.equal(searches.length, 0);
  assert.equal(await page.locator(".search-hit").count(), 0);
  await page.clock.resume();

  await page.click("button:has-text('Ask')");
  await page.waitForSelector(".ai-required");
  assert.equal(await page.textContent(".ai-required .modal__title"), "Q&A needs an AI provider");
  const external = page.waitForRequest((r) => r.url().includes("/ipc/open_external"));
  await page.click(".ai-required button:has-text('Get an API key ↗')");
  assert.match(JSON.parse((await external).postData()).url, /^https:\/\/[a-z.]+\.invalid\//);
  await page.click(".ai-required button:has-text('Close')");
  await page.waitForSelector(".ai-required", { state: "detached" });
  await page.press(QUERY, "Enter");
  await page.waitForSelector(".ai-required");
  await page.click("[data-testid=ai-required-scrim]", { position: { x: 5, y: 5 } });
  await page.waitForSelector(".ai-required", { state: "detached" });
  assert.equal(asks.length, 0);
});

const CITED = ["The **launch** ", "moved ", "to March [1]."];
// The answer as drawn: its Markdown rendered, "[1]" a link to the first source.
const CITED_TEXT = "The launch moved to March [1].";
const STALE = Array.from({ length: 40 }, (_, i) => `stale${i} `);
const FRESH = ["Fresh ", "answer."];
const AWAY = ["Answered ", "while ", "you ", "were ", "away."];

flow("questions: the answer streams and cites the moment; Cancel drops it for the next; the notice follows and opens Search", async (ctx, p) => {
  const fake = await fakeProvider(p, [{ method: "POST", path: "/v1/chat/completions", replies: [CITED, STALE, FRESH, AWAY].map((stream) => ({ stream })) }], 120);
  try {
    readyProfile(p);
    embedder(p);
    // Finalized before the provider is set, so that no summary takes the provider's replies.
    meeting(p, "launch", "the pilot launch moved to March", { title: "Launch plan", seconds: 120 });
    useProvider(p, fake.baseUrl);
    // The passage the question finds starts at 00:01:35.
    writeFileSync(join(sessionDir(p, "launch"), "transcript.md"), "\n# Transcript: launch\n\n## Chunk 1\n\n[00:01:35] **Them**: the pilot launch moved to March\n");
    await p.serve(["--no-sweep"]);
    // The background indexer builds the meeting's index from its present text before anything is asked.
    const index = join(sessionDir(p, "launch"), "chunks.json");
    await until(() => existsSync(index) && readFileSync(index, "utf8").includes("the pilot launch moved to March"), "the meeting's index", 120_000);
    const page = await openIn(ctx, p);
    await goto(page, "search");

    // Every answer heading shown, kept in the page: the streaming card may pass quicker than a look from outside.
    await keepSeen(page, "heads", ".search-answer[data-state=streaming]");
    await page.fill(QUERY, "when does the pilot launch?");
    await page.press(QUERY, "Enter");
    await page.waitForSelector("[data-state=done]");
    const streamed = await page.evaluate(() => window.seen.heads);
    assert.ok(streamed.length >= 2, JSON.stringify(streamed));
    assert.ok(streamed.every((h) => h.startsWith("Answer · streaming…")), JSON.stringify(streamed));
    assert.equal(streamed.at(-1), `Answer · streaming…${CITED_TEXT}`);
    assert.match(await page.textContent("[data-state=done] h3"), /^Answer · searched 1 meeting, \d+ passages?$/);
    assert.equal(await page.textContent("[data-state=done] .search-answer__text"), CITED_TEXT);
    assert.equal(await page.textContent("[data-state=done] .search-answer__text strong"), "launch");
    assert.equal(await page.textContent(".search-answer__sources-title"), "Sources");
    const link = page.locator(".search-cite__link").first();
    assert.match(await link.textContent(), /^Launch plan · [A-Z][a-z]{2} \d{1,2}, \d{4} · 00:01:35 ▸$/);
    assert.equal(await link.getAttribute("title"), "Open the recording at this moment");

    await page.click("[data-state=done] .search-answer__cite:text-is('[1]')");
    await page.waitForSelector('.session-view[data-session="launch"]');
    assert.equal(await page.textContent("button[role=tab][aria-selected=true]"), "Transcript");
    await page.waitForFunction(() => document.querySelector(".playback__audio")?.currentTime === 95);

    // Back on Search the question and its answer are still there.
    await goto(page, "search");
    assert.equal(await page.inputValue(QUERY), "when does the pilot launch?");
    await page.waitForSelector("[data-state=done]");

    // Cancel, then a second question: only the second answer is shown, also once the first has come.
    const staleDone = page.waitForResponse((r) => r.url().includes("/ipc/qa_ask_stream") && (r.request().postData() ?? "").includes("what moved"));
    await page.fill(QUERY, "what moved?");
    await page.press(QUERY, "Enter");
    await page.waitForSelector("[data-state=streaming]");
    await page.click(".search-view__query button:has-text('Cancel')");
    await page.waitForSelector("[data-state=streaming]", { state: "detached" });
    await page.fill(QUERY, "what moved to March?");
    await page.click("button:has-text('Ask')");
    await page.waitForFunction((t) => document.querySelector("[data-state=done] .search-answer__text")?.textContent === t, FRESH.join(""));
    await staleDone;
    assert.equal(await page.textContent("[data-state=done] .search-answer__text"), FRESH.join(""));
    assert.ok(!(await page.textContent(".search-view")).includes("stale"));

    // Asked, then left: the notice runs while away and, once ready, opens Search with the answer.
    await keepSeen(page, "toasts", ".bgfin-toast");
    await page.fill(QUERY, "who approved the launch?");
    await page.press(QUERY, "Enter");
    await goto(page, "library");
    await page.waitForSelector(".bgfin-toast:has-text('Answer ready')");
    const toasts = await page.evaluate(() => window.seen.toasts);
    assert.ok(toasts.some((t) => t.startsWith("Asking AI…") && t.includes("who approved the launch?") && t.includes("Cancel")), JSON.stringify(toasts));
    assert.deepEqual(await noticeTitles(page), ["Answer ready"]);
    await page.click(".bgfin-toast:has-text('Answer ready') .bgfin-toast__title");
    await page.waitForSelector("[data-route=search] [data-state=done]");
    assert.equal(await page.textContent("[data-state=done] .search-answer__text"), AWAY.join(""));
  } finally {
    await endProcess(fake.child, 5000);
  }
});

flow("questions: an answer without citations has no Sources; a 20,000-character question is sent and answered without freezing the page", async (ctx, p) => {
  const fake = await fakeProvider(p, [{ method: "POST", path: "/v1/chat/completions", replies: [{ stream: ["Nothing ", "recorded yet."] }] }], 0);
  try {
    readyProfile(p);
    useProvider(p, fake.baseUrl);
    embedder(p);
    await p.serve();
    const page = await openIn(ctx, p);
    await goto(page, "search");
    await page.fill(QUERY, "what did we decide?");
    await page.click("button:has-text('Ask')");
    await page.waitForSelector("[data-state=done], .search-view__error");
    assert.equal(await page.locator(".search-answer__sources").count(), 0);
    assert.ok(!(await page.textContent(".search-view")).includes("Sources"));

    const long = "budget ".repeat(2857).slice(0, 19_999) + "?";
    assert.equal(long.length, 20_000);
    await page.fill(QUERY, "x");
    await page.fill(QUERY, long);
    const asked = page.waitForResponse((r) => r.url().includes("/ipc/qa_ask_stream"));
    await page.press(QUERY, "Enter");
    assert.equal(JSON.parse((await asked).request().postData()).req.query, long);
    await page.waitForSelector("[data-state=done], .search-view__error");
    // The page still answers input.
    await page.fill(QUERY, "still here");
    assert.equal(await page.inputValue(QUERY), "still here");
  } finally {
    await endProcess(fake.child, 5000);
  }
});

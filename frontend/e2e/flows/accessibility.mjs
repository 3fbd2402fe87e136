// Every main view, settings section and dialog at the program's default window size, in both themes:
// no serious or critical WCAG 2.1 A/AA violation (axe-core), each screen kept as a PNG; and the main
// paths walked with the keyboard alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readyProfile } from "../harness.mjs";
import { useDefaultFolder } from "../gatesLib.mjs";
import { firstRunStates, PASS, unlockStates } from "../gateScreens.mjs";
import { PageUi } from "../ui.mjs";
import { enterRecordView, snapshot, soundSetup } from "../recordingLib.mjs";
import { installGeneratedParakeet } from "../sessions.mjs";
import { flow, openPage } from "../lib.mjs";
import { auditScreen, seriousViolations } from "../axe.mjs";
import { SCREEN } from "../screens.mjs";
import { interruptedMeeting, libraryTagStates, presetTags, settingsSectionStates } from "../a11yStates.mjs";
import { providerServerFor } from "../providerServer.mjs";

const SETTINGS = ["Recordings", "Display", "Tags", "Prompts", "Providers", "Integrations", "Storage", "Voiceprints", "Calendars", "MCP", "Profile", "About"];

function library(p) {
  const dev = (...args) => execFileSync(p.dev, args, { env: p.env, encoding: "utf8" });
  const tag = p.command("create_tag", { req: { name: "Customer", color_hex: "#3a7bd5" } });
  const meeting = (title, transcript, summary) =>
    JSON.parse(dev("library", "import-markdown", JSON.stringify({ title, occurred_at: null, transcript_md: transcript, summary_md: summary, notes_md: "", tag_ids: [tag.id] }), "--profile", p.dir));
  meeting("Weekly planning with the platform team", "[00:00:01] **Me**: Let us start.\n\n[00:00:05] **Ben Okafor**: The release moves to March.", "## Topics\n- Release date\n\n## Decisions\n- **March** release");
  return meeting(
    "Customer onboarding review",
    "[00:00:02] **Dana Li**: Welcome, everyone.\n\n[00:00:09] **Me**: Thanks, glad to be here.",
    "## TL;DR\nOnboarding is on track.\n\n## Action items\n- Send the checklist",
  );
}

/** The library with tags of every preset colour on the open meeting, an interrupted recording, and
 * Ollama as the summaries' provider (at `providerUrl` once tested). */
function fullLibrary(p) {
  const session = library(p);
  presetTags(p, session);
  interruptedMeeting(p);
  p.command("write_settings", { settings: { ...p.command("read_settings"), default_summary_provider: "ollama" } });
  return session;
}

/** A ready profile with the meetings, served, and the main page open at the default window size. */
async function openWithLibrary(ctx, p, fill = library) {
  readyProfile(p);
  const session = fill(p);
  await p.serve();
  const page = await openPage(ctx, p, "main", SCREEN);
  await page.waitForSelector(".app .rail");
  return { page, session };
}

const rail = (page, key) => page.click(`.rail .nav-item[data-key=${key}]`);

flow("accessibility: every view, settings section and dialog in both themes has no serious or critical WCAG 2.1 AA violation", async (ctx, p) => {
  const server = await providerServerFor(p, ["llama3.1", "qwen2"]);
  const { page, session } = await openWithLibrary(ctx, p, fullLibrary);
  const ui = new PageUi(page);
  const found = [];
  const audit = async (name) => found.push(...(await auditScreen(page, name)));

  await rail(page, "library");
  await page.waitForSelector(".session-row");
  // Titles read whole at the default width: two lines with the badges under them, nothing cut.
  assert.deepEqual(
    await page.$$eval(".session-row__name", (els) => els.filter((e) => e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent)),
    [],
  );
  await audit("library");
  await page.click(`.session-row[data-session="${session}"]`);
  await libraryTagStates(ui, audit, session);
  await page.click("button[role=tab]:has-text('Summary')");
  await page.waitForSelector(".session-tab[data-tab=summary] .markdown-view");
  await audit("session-summary");
  await page.click("button[role=tab]:has-text('Transcript')");
  await page.waitForSelector(".transcript-tab .turn");
  // The far side's name sits on one line in a cell of at most 120 px, and a bubble is as wide as its turn.
  const bubble = await page.$eval(".transcript-tab .turn.them", (t) => {
    const who = t.querySelector(".who");
    const range = document.createRange();
    range.selectNodeContents(who);
    return { name: who.textContent, lines: range.getClientRects().length, width: who.getBoundingClientRect().width, fits: t.scrollWidth <= t.clientWidth };
  });
  assert.equal(bubble.lines, 1, JSON.stringify(bubble));
  assert.ok(bubble.width <= 120 && bubble.fits, JSON.stringify(bubble));
  await audit("session-transcript");
  await page.click("button[role=tab]:has-text('Notes')");
  await page.waitForSelector(".session-tab[data-tab=notes] [contenteditable]");
  await audit("session-notes");
  await page.click("button[role=tab]:has-text('Transcript')");

  // The meeting's own dialogs: its tag's settings and the delete confirmation, each closed with Escape.
  await page.click(".session-tags .tag-chip__pencil");
  await page.waitForSelector(".modal:has-text('Tag settings')");
  await audit("tag-settings-dialog");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".modal", { state: "detached" });
  await page.click(".action-menu__btn");
  await page.click(".action-menu__item:has-text('Delete recording…')");
  await page.waitForSelector(".modal:has-text('Delete this recording?')");
  await audit("delete-dialog");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".modal", { state: "detached" });

  await page.click("button:has-text('+ Meeting')");
  await page.waitForSelector(".import-dialog");
  await audit("import-dialog");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".import-dialog", { state: "detached" });

  for (const [key, ready] of [
    ["record", ".rec-view"],
    ["tasks", ".workflows"],
    ["analyzer", "[data-view=analyzer]"],
    ["history", ".history"],
  ]) {
    await rail(page, key);
    await page.waitForSelector(ready);
    await audit(key);
    // This server has no sound server: the record form says so once, calmly, instead of loading.
    if (key === "record") assert.match(await page.textContent(".rec-view .no-sound-server"), /can’t reach the sound server/);
  }
  await rail(page, "search");
  await page.fill(".search-view__input", "release");
  await page.waitForSelector(".search-hit");
  await audit("search-hits");

  await page.click('.rail button.nav-item:has-text("Settings")');
  for (const section of SETTINGS) {
    await page.click(`.settings-tab:text-is("${section}")`);
    await page.waitForSelector(`.settings[data-section=${section}]`);
    await settingsSectionStates(ui, audit, section, server.url);
    // Only Recordings speaks of the sound server; no section carries an audio error.
    assert.equal(await page.locator(".settings .no-sound-server").count(), section === "Recordings" ? 1 : 0, section);
    assert.equal(await page.locator(".settings__error").count(), 0, section);
  }

  assert.deepEqual(found, []);
});

flow("accessibility: the terms and consent gates, every wizard step with its selects and the provider card's models, a live recording and Providers with a model active, in both themes", async (ctx, p) => {
  useDefaultFolder(p);
  installGeneratedParakeet(p);
  const sound = await soundSetup(p);
  const server = await providerServerFor(p, ["llama3.1", "qwen2"]);
  await p.serve(["--server", sound.pulse.server]);
  const page = await openPage(ctx, p, "main", SCREEN);
  const found = [];
  const audit = async (name) => found.push(...(await auditScreen(page, name)));

  await firstRunStates(new PageUi(page), audit, server.url);
  assert.deepEqual(found, []);
});

flow("accessibility: the unlock screen of a locked passphrase vault, a wrong passphrase's error and the reset dialog, in both themes", async (ctx, p) => {
  readyProfile(p, PASS);
  await p.serve();
  const page = await openPage(ctx, p, "main", SCREEN);
  const found = [];
  const audit = async (name) => found.push(...(await auditScreen(page, name)));
  await unlockStates(new PageUi(page), audit);
  assert.deepEqual(found, []);
});

/** The focused element: its text or label, its box and whether a focus ring is drawn. */
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    const cs = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    return {
      text: (e.getAttribute("aria-label") ?? e.textContent ?? "").trim(),
      role: e.getAttribute("role"),
      selected: e.getAttribute("aria-selected"),
      element: `${e.tagName.toLowerCase()}.${String(e.className).split(" ").join(".")}`,
      key: e.dataset?.key ?? null,
      session: e.dataset?.session ?? null,
      top: r.top,
      // A ring is an outline, or for fields the shadow their focus style draws.
      ring: (cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== "none",
    };
  });

/** Tabs until `match` holds for the focused element (bounded), checking each stop shows its focus. */
async function tabTo(page, match, what, key = "Tab") {
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press(key);
    const f = await focused(page);
    assert.ok(f.ring, `no focus ring on ${JSON.stringify(f)}`);
    if (await match(f)) return f;
  }
  throw new Error(`Tab never reached ${what}`);
}

flow("keyboard: the rail, the library, a meeting and the import dialog work with the keyboard alone; focus is always visible", async (ctx, p) => {
  const { page, session } = await openWithLibrary(ctx, p);

  // The skip link comes first (it is tried at the end), then the rail in its drawn order, top to bottom.
  await page.keyboard.press("Tab");
  const skip = await focused(page);
  assert.ok(skip.text === "Skip to content" && skip.ring, JSON.stringify(skip));
  await page.keyboard.press("Tab");
  const stops = [];
  for (let i = 0; i < 4; i++) {
    if (i > 0) await page.keyboard.press("Tab");
    stops.push(await focused(page));
  }
  assert.ok(stops.every((s) => s.ring), JSON.stringify(stops));
  assert.deepEqual(
    stops.map((s) => s.key),
    await page.$$eval(".rail .nav-item[data-key]", (els) => els.slice(0, 4).map((e) => e.dataset.key)),
  );
  assert.ok(stops.every((s, i) => i === 0 || s.top > stops[i - 1].top), JSON.stringify(stops));

  await tabTo(page, (f) => f.key === "library", "the Library entry", "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".session-row");

  // The list is one Tab stop: the open meeting's row; the arrows move between rows, Enter opens one.
  const first = await tabTo(page, (f) => f.session !== null, "a meeting's row");
  assert.equal(await page.locator(".session-row[tabindex='0']").count(), 1);
  const other = first.session === session ? "ArrowUp" : "ArrowDown";
  let row = first;
  for (let i = 0; i < 3 && row.session !== session; i++) {
    await page.keyboard.press(other);
    row = await focused(page);
  }
  assert.equal(row.session, session, JSON.stringify(row));
  await page.keyboard.press("Enter");
  await page.waitForSelector(`.session-view[data-session="${session}"]`);
  // Tab leaves the list at once: no second row is a stop.
  const after = await tabTo(page, (f) => f.session === null, "past the list");
  assert.equal(after.session, null);

  // The meeting's tabs: the chosen one is the stop, the arrows choose the others.
  const chosen = await tabTo(page, (f) => f.role === "tab", "the meeting's tabs");
  assert.equal(chosen.selected, "true");
  let t = chosen;
  for (let i = 0; i < 5 && t.text !== "Transcript"; i++) {
    await page.keyboard.press("ArrowRight");
    t = await focused(page);
  }
  assert.deepEqual([t.text, t.selected], ["Transcript", "true"]);
  await page.waitForSelector(".session-tab[data-tab=transcript]");

  // The action menu: Enter opens it on its first item, the arrows move, Escape gives the focus back.
  await tabTo(page, (f) => f.element.startsWith("button.action-menu__btn"), "the Action button", "Shift+Tab");
  await page.keyboard.press("Enter");
  assert.equal((await focused(page)).text, "✎ Edit summary");
  await page.keyboard.press("End");
  assert.match((await focused(page)).text, /^🗑 Delete/);
  await page.keyboard.press("Escape");
  assert.ok((await focused(page)).element.startsWith("button.action-menu__btn"));
  // Its delete dialog keeps the focus inside and gives it back to the button when it closes.
  await page.keyboard.press("Enter");
  await page.keyboard.press("ArrowUp");
  for (let i = 0; i < 12 && !(await focused(page)).text.startsWith("🗑 Delete recording"); i++) await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".modal:has-text('Delete this recording?')");
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press("Tab");
    assert.ok(await page.evaluate(() => !!document.activeElement.closest(".modal")), `Tab ${i} left the dialog`);
  }
  await page.keyboard.press("Escape");
  await page.waitForSelector(".modal", { state: "detached" });
  assert.ok((await focused(page)).element.startsWith("button.action-menu__btn"));

  // "+ Meeting" opens the dialog; its first field has the focus in it, and Escape closes it.
  await tabTo(page, (f) => f.text === "+ Meeting", "+ Meeting", "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".import-dialog");
  await tabTo(page, () => page.evaluate(() => !!document.activeElement.closest(".import-dialog")), "a control of the dialog");
  // In a browser "Choose audio…" has no picker to open, and says so in the dialog.
  await tabTo(page, (f) => f.text === "Choose audio…", "Choose audio…");
  await page.keyboard.press("Enter");
  assert.match(await page.textContent(".import-dialog__no-picker"), /^This is a browser page, where Tamsu cannot open its file picker\./);
  // Focus stays inside the dialog however far Tab and Shift+Tab go.
  for (const key of ["Tab", "Shift+Tab"])
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(key);
      assert.ok(await page.evaluate(() => !!document.activeElement.closest(".import-dialog")), `${key} ${i} left the dialog`);
    }
  await page.keyboard.press("Escape");
  await page.waitForSelector(".import-dialog", { state: "detached" });
  // Closed, it gives the focus back to the button that opened it.
  assert.equal((await focused(page)).text, "+ Meeting");

  // The skip link moves the focus past the rail into the view.
  await tabTo(page, (f) => f.text === "Skip to content", "the skip link", "Shift+Tab");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "main-content");
});

flow("keyboard: search opens a hit, Settings' tabs move with the arrows, a submenu opens with ArrowRight, the tag dialog and the import dialog's submit", async (ctx, p) => {
  readyProfile(p);
  const session = library(p);
  p.command("upsert_integration", {
    req: { id: null, name: "Team hook", enabled: true, webhook_url: "http://127.0.0.1:9/hook", auth: { type: "none" }, payloads: { summary: true, notes: false, transcript: false } },
  });
  await p.serve();
  const page = await openPage(ctx, p, "main", SCREEN);
  await page.waitForSelector(".app .rail");

  // Search: the rail entry, the query, then a hit's title is a stop and Enter opens its meeting.
  await tabTo(page, (f) => f.key === "search", "the Search entry");
  await page.keyboard.press("Enter");
  // The view opens with its field focused.
  await page.waitForSelector(".search-view__input:focus");
  await page.keyboard.type("onboarding");
  await page.waitForSelector(`.search-hit[data-session="${session}"]`);
  await tabTo(page, (f) => f.element.startsWith("button.search-hit__title"), "a hit's title");
  await page.keyboard.press("Enter");
  await page.waitForSelector(`.session-view[data-session="${session}"]`);

  // The Action menu's Send To opens with ArrowRight on its first entry; ArrowLeft goes back to it.
  await tabTo(page, (f) => f.element.startsWith("button.action-menu__btn"), "the Action button");
  await page.keyboard.press("Enter");
  for (let i = 0; i < 14 && !(await focused(page)).text.includes("Send To"); i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  await page.waitForSelector('[role=menu][aria-label="Send to"]');
  assert.equal((await focused(page)).text, "Team hook");
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused(page)).text, "Team hook", "the arrows stay in the submenu");
  await page.keyboard.press("ArrowLeft");
  await page.waitForSelector('[role=menu][aria-label="Send to"]', { state: "detached" });
  assert.match((await focused(page)).text, /Send To/);
  await page.keyboard.press("Escape");
  assert.ok((await focused(page)).element.startsWith("button.action-menu__btn"));

  // The tag dialog: opened from the chip's pencil, focus kept inside, saved with Enter on Save, and
  // the focus back on the pencil.
  await tabTo(page, (f) => f.text === "Edit Customer prompt", "the tag's pencil");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".modal:has-text('Tag settings — Customer')");
  await tabTo(page, (f) => f.element.startsWith("textarea"), "the tag's prompt");
  await page.keyboard.type("Onboarding calls with new customers.");
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Tab");
    assert.ok(await page.evaluate(() => !!document.activeElement.closest(".modal")), `Tab ${i} left the tag dialog`);
  }
  await tabTo(page, (f) => f.text === "Save", "Save");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".modal", { state: "detached" });
  assert.equal((await focused(page)).text, "Edit Customer prompt");
  assert.match(p.command("list_tags").find((t) => t.name === "Customer").prompt_md ?? "", /Onboarding calls/);

  // "+ Meeting": a title and notes typed, Tab to Create, Enter creates and opens the meeting.
  await tabTo(page, (f) => f.text === "+ Meeting", "+ Meeting", "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".import-dialog");
  await page.keyboard.type("Typed by keyboard");
  await tabTo(page, (f) => f.element.startsWith("textarea"), "the notes field");
  await page.keyboard.type("Notes typed without a mouse.");
  await tabTo(page, (f) => f.text === "Create", "Create");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".import-dialog", { state: "detached" });
  await page.waitForSelector('.session-view h1.summary-pane__title:text-is("Typed by keyboard")');
  assert.notEqual(await page.evaluate(() => document.activeElement === document.body), true, "focus is not dropped to the page");

  // Settings: the sections are one tab list, a single stop; Down, Up, End and Home choose and focus.
  await tabTo(page, (f) => f.text === "Settings", "the Settings entry", "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".settings [role=tablist] [role=tab]");
  const first = await tabTo(page, (f) => f.role === "tab", "the section tabs");
  assert.equal(first.selected, "true");
  assert.equal(await page.locator(".settings [role=tablist] [role=tab][tabindex='0']").count(), 1);
  const section = () => page.$eval(".settings", (e) => e.dataset.section);
  const before = await section();
  await page.keyboard.press("ArrowDown");
  const next = await focused(page);
  assert.equal(next.selected, "true");
  assert.equal(await section(), next.text);
  assert.notEqual(next.text, before);
  await page.keyboard.press("End");
  assert.equal(await section(), (await focused(page)).text);
  assert.equal(await section(), await page.$eval(".settings [role=tab]:last-child", (e) => e.textContent));
  await page.keyboard.press("Home");
  assert.equal((await focused(page)).text, await page.$eval(".settings [role=tab]:first-child", (e) => e.textContent));
  assert.equal(await section(), (await focused(page)).text);
  // Tab goes from the list into the chosen section, not along the other tabs.
  await page.keyboard.press("Tab");
  assert.ok(await page.evaluate(() => !!document.activeElement.closest("#settings-panel")), "Tab leaves the tab list for the section");
  assert.deepEqual(await seriousViolations(page), []);
});

flow("keyboard: Start, Pause, Resume and Finish each leave the focus on the control that follows (Finish: the meeting's row), not on the page", async (ctx, p) => {
  readyProfile(p);
  const sound = await soundSetup(p);
  await p.serve(["--server", sound.pulse.server]);
  const page = await openPage(ctx, p, "main", SCREEN);
  await enterRecordView(page);
  await page.focus('button:has-text("Start recording")');
  await page.keyboard.press("Enter");
  await page.waitForSelector('button:has-text("Pause recording"):not([disabled]):focus');
  await page.keyboard.press("Enter");
  await page.waitForSelector('button:has-text("Resume"):focus');
  await page.keyboard.press("Enter");
  await page.waitForSelector('button:has-text("Pause recording"):not([disabled]):focus');
  await page.keyboard.press("Enter");
  await page.waitForSelector('button:has-text("Resume"):focus');
  await page.keyboard.press("Tab");
  assert.equal((await focused(page)).text, "✦ Finish & summarize");
  const { session_id: id } = await snapshot(page);
  await page.keyboard.press("Enter");
  await page.waitForSelector(".main__body[data-route=library]");
  // The meeting's row in the library, not the main area (which shows no ring).
  await page.waitForFunction(() => document.activeElement !== document.body && document.activeElement?.id !== "main-content");
  const f = await focused(page);
  console.log(`focus after Finish & summarize: ${f.element} ${f.session}`);
  assert.deepEqual([f.element.split(".")[1], f.session, f.ring], ["session-row", id, true]);
});

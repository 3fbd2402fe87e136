// The foundation's flows: gates, fonts, visibility, theme, mini page, rail, notices, keys and zoom.
import assert from "node:assert/strict";
import { existsSync, readFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { emitFrom, pageInvoke, readyProfile, setMachineSettings, until } from "../harness.mjs";
import { flow, listening, noticeTitles, openPage, railKeys, token } from "../lib.mjs";
import { passTermsAndConsent } from "../gatesLib.mjs";

// ---- Gates ----

flow("a first start walks terms, consent and then the wizard", async (ctx, p) => {
  await p.serve();
  const page = await openPage(ctx, p);
  await passTermsAndConsent(page);
  await page.waitForSelector(".gate--welcome[data-mode=first-run]");
});

flow("a passphrase vault asks to unlock, then shows the main frame", async (ctx, p) => {
  readyProfile(p, "correct horse battery staple");
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".gate--unlock");
  await page.fill("input[type=password]", "correct horse battery staple");
  await page.click("button:has-text(\"Unlock\")");
  await page.waitForSelector(".app .rail, .gate__error");
  assert.equal(await page.$eval(".gate__error", (e) => e.textContent).catch(() => null), null);
});

flow("a machine-mode vault goes straight to the main frame", async (ctx, p) => {
  readyProfile(p, "machine");
  await p.serve();
  const page = await openPage(ctx, p);
  const seen = [];
  await page.waitForSelector(".app .rail");
  for (const gate of ["eula", "consent", "welcome", "unlock"]) seen.push(await page.$(`.gate--${gate}`));
  assert.deepEqual(seen, [null, null, null, null]);
});

flow("the four font families load from the program's own files", async (ctx, p) => {
  readyProfile(p, "machine");
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  // "A" falls in the Latin subset, "ł" in Latin Extended: each face loads both of its files.
  const loaded = await page.evaluate(async () => {
    const faces = ['600 16px "Archivo"', '700 16px "Cormorant Garamond"', '400 16px "Inter"', '600 16px "JetBrains Mono"'];
    const out = [];
    for (const face of faces) out.push((await document.fonts.load(face, "Ał")).filter((f) => f.status === "loaded").length);
    return out;
  });
  assert.deepEqual(loaded, [2, 2, 2, 2]);
  const type = await page.evaluate(async () => (await fetch("/fonts/inter-normal-latin.woff2")).headers.get("content-type"));
  assert.equal(type, "application/font-woff");
});

flow("a bootstrap record without a vault shows the wizard", async (ctx, p) => {
  readyProfile(p, null);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".gate--welcome");
});

// ---- Periodic work ----

flow("no chunk rotation while the page is hidden; calls resume when visible", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await ctx.newPage();
  await page.clock.install();
  let rotations = 0;
  page.on("request", (r) => r.url().includes("/ipc/maybe_rotate_chunk") && rotations++);
  await page.goto(p.pageUrl("main"));
  await page.waitForSelector(".app .rail");
  const setHidden = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);
  await setHidden(true);
  await page.clock.runFor(185_000);
  assert.equal(rotations, 0);
  await setHidden(false);
  await page.clock.runFor(60_000);
  await until(() => rotations > 0, "a maybe_rotate_chunk call");
});

// ---- Theme ----

flow("dark tokens, the broadcast to the mini page, and a theme file that changes light only", async (ctx, p) => {
  readyProfile(p);
  mkdirSync(join(p.dir, "css"), { recursive: true });
  writeFileSync(join(p.dir, "css", "mine.css"), ":root { --gold: #123456; }\n");
  setMachineSettings(p, { css_theme: "mine", appearance: "light" });
  await p.serve();
  const main = await openPage(ctx, p);
  await main.waitForSelector(".app .rail");
  await until(() => main.evaluate(() => document.getElementById("profile-theme")?.textContent?.includes("#123456")), "the theme file");
  assert.equal(await token("--gold", main), "#123456");
  assert.equal(await token("--bg", main), "#F4EFE6");

  const mini = await openPage(ctx, p, "mini", { width: 320, height: 108 });
  await until(async () => (await mini.getAttribute("html", "data-theme")) === "light", "the mini page's light theme");
  assert.equal(await token("--gold", mini), "#F2A900"); // no theme file outside the main window

  const [status] = await emitFrom(main, "appearance:changed", "dark");
  assert.equal(status, 200);
  await until(async () => (await mini.getAttribute("html", "data-theme")) === "dark", "the mini page turning dark");
  await until(async () => (await main.getAttribute("html", "data-theme")) === "dark", "the main page turning dark");
  for (const page of [main, mini]) {
    assert.equal(await token("--bg", page), "#0C0C0E");
    assert.equal(await token("--text", page), "#F6F2EA");
    assert.equal(await token("--space-2", page), "16px");
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
  }
  assert.equal(await token("--gold", main), "#F2A900"); // the file named only :root
});

// ---- Mini window and controls ----

flow("the mini window's Pause and Resume that the recorder refuses say why, on the window itself", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const main = await openPage(ctx, p);
  await main.waitForSelector(".app .rail");
  const listened = listening(ctx, "recording:snapshot");
  const mini = await openPage(ctx, p, "mini", { width: 320, height: 108 });
  await mini.waitForSelector(".mini");
  await listened;
  // The mini window believes a recording runs that the recorder does not have: its controls reach the real commands.
  const snapshot = (state) => ({ state, session_id: "tamsu-1", started_at_unix_seconds: Math.floor(Date.now() / 1000) - 5, live_mode_label: "Live" });
  const [status] = await emitFrom(main, "recording:snapshot", snapshot("recording"));
  assert.equal(status, 200);
  await mini.click(".mini__controls button:has-text('Pause')");
  await mini.waitForSelector(".mini__failure");
  assert.equal(await mini.textContent(".mini__failure"), "Could not pause the recording: No recording is in progress. (TAMSU-E001)");
  await emitFrom(main, "recording:snapshot", snapshot("paused"));
  await mini.click(".mini__controls button:has-text('Resume')");
  await until(async () => (await mini.textContent(".mini__failure")) === "Could not resume the recording: No recording is in progress. (TAMSU-E001)", "the resume's failure");
  assert.equal(await mini.getAttribute(".mini__dot", "aria-label"), "Recording paused");
});

flow("the mini page fits 320x108 without a page scroll bar; url, email and number fields are 38 px", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const mini = await openPage(ctx, p, "mini", { width: 320, height: 108 });
  await mini.waitForSelector(".mini");
  const box = await mini.evaluate(() => {
    const r = (s) => document.querySelector(s).getBoundingClientRect();
    const d = document.documentElement;
    return {
      classes: d.className,
      scroll: [d.scrollWidth, d.scrollHeight, d.clientWidth, d.clientHeight],
      overflow: getComputedStyle(document.body).overflow,
      bar: r(".mini__bar"),
      area: r(".mini__transcript"),
      buttons: r(".mini__controls"),
    };
  });
  assert.equal(box.classes, "is-mini");
  assert.equal(box.overflow, "hidden");
  assert.deepEqual(box.scroll, [320, 108, 320, 108]);
  assert.ok(box.bar.top === 0 && box.bar.height > 0);
  assert.ok(box.area.top >= box.bar.bottom && box.area.height > 0);
  assert.ok(box.buttons.top >= box.area.bottom && box.buttons.bottom <= 108);

  const main = await openPage(ctx, p);
  await main.waitForSelector(".app .rail");
  const heights = await main.evaluate(() =>
    ["url", "email", "number", "text", "password"].map((type) => {
      const i = document.createElement("input");
      i.type = type;
      document.body.appendChild(i);
      return i.getBoundingClientRect().height;
    }),
  );
  assert.deepEqual(heights, [38, 38, 38, 38, 38]);
});

// ---- Navigation rail ----

flow("rail: default order, two drags as in the table, a drop on the free area, stored in settings.json", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  // No calendar subscription: the Calendar item is hidden but keeps its place.
  const visible = (order) => order.filter((k) => k !== "calendar");
  const DEFAULT = ["record", "library", "calendar", "search", "tasks", "analyzer", "history", "help"];
  // The rail settles once the stored order and the subscriptions have been read: wait for that state.
  const railSettles = (page, order) =>
    until(async () => JSON.stringify(await railKeys(page)) === JSON.stringify(visible(order)), `rail ${order}`).catch(async (e) => {
      throw new Error(`${e.message}; rail: ${JSON.stringify(await railKeys(page))}`);
    });
  await railSettles(page, DEFAULT);

  const stored = () => JSON.parse(readFileSync(join(p.dir, "settings.json"), "utf8")).nav_order;
  const expectOrder = async (page, order) => {
    await railSettles(page, order);
    await until(() => JSON.stringify(stored()) === JSON.stringify(order), `settings.json ${order}`).catch((e) => {
      throw new Error(`${e.message}; stored: ${JSON.stringify(stored())}`);
    });
  };

  // Library (index 1) onto Search (index 3): moved down, it lands after the target.
  await page.dragAndDrop('[data-key="library"]', '[data-key="search"]');
  await expectOrder(page, ["record", "calendar", "search", "library", "tasks", "analyzer", "history", "help"]);

  // From the default order again: Search (index 3) onto Library (index 1) lands before it.
  p.command("write_settings", { settings: { ...p.command("read_settings"), nav_order: [] } });
  const second = await openPage(ctx, p);
  await second.waitForSelector(".app .rail");
  await railSettles(second, DEFAULT);
  await second.dragAndDrop('[data-key="search"]', '[data-key="library"]');
  await expectOrder(second, ["record", "search", "library", "calendar", "tasks", "analyzer", "history", "help"]);

  // A drop on the free area moves the item to the end.
  await second.dragAndDrop('[data-key="record"]', ".rail__free");
  await expectOrder(second, ["search", "library", "calendar", "tasks", "analyzer", "history", "help", "record"]);

  // A new page reads the order back.
  const again = await openPage(ctx, p);
  await again.waitForSelector(".app .rail");
  await railSettles(again, ["search", "library", "calendar", "tasks", "analyzer", "history", "help", "record"]);
});

// ---- Warnings ----

flow("audio warnings become notices; recovery replaces in place; pausing clears the transient ones", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await ctx.newPage();
  await page.clock.install();
  const listened = listening(ctx, "audio-warning");
  await page.goto(p.pageUrl("main"));
  await page.waitForSelector(".app .rail");
  await listened;
  const table = [
    ["mic-failed-over", "Microphone switched"],
    ["mic-muted-externally", "Mic muted outside Tamsu"],
    ["mic-very-quiet", "Mic level is very low"],
    ["system-audio-lost", "System audio capture stopped"],
    ["mic-retrying", "Your mic isn’t producing audio"],
  ];
  for (const [kind] of table) await emitFrom(page, "audio-warning", { kind, to: "USB Mic" });
  await emitFrom(page, "audio-warning", { kind: "not-a-kind" });
  await until(async () => (await noticeTitles(page)).length === table.length, "five notices");
  assert.deepEqual(await noticeTitles(page), table.map(([, t]) => t));
  assert.equal(
    await page.textContent('[data-notice-id="audio-mic-failover"] .bgfin-toast__body'),
    "Your mic disappeared; recording continues on “USB Mic”.",
  );

  // "Mic recovered" takes the retrying notice's place and goes after 5 s. The page's clock stands
  // still meanwhile, so only runFor moves it, however slowly the machine answers.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await emitFrom(page, "audio-warning", { kind: "mic-recovered" });
  await until(async () => (await noticeTitles(page)).includes("Mic recovered"), "Mic recovered");
  assert.deepEqual(await noticeTitles(page), ["Microphone switched", "Mic muted outside Tamsu", "Mic level is very low", "System audio capture stopped", "Mic recovered"]);
  await page.clock.runFor(4_900);
  assert.ok((await noticeTitles(page)).includes("Mic recovered"));
  await page.clock.runFor(200);
  await until(async () => !(await noticeTitles(page)).includes("Mic recovered"), "Mic recovered to go");
  await page.clock.resume();

  // A recording that pauses takes the retrying, very-quiet and system notices away.
  await emitFrom(page, "audio-warning", { kind: "mic-retrying" });
  const snap = { state: "recording", session_id: "s1", started_at_unix_seconds: 100, live_mode_label: "" };
  await emitFrom(page, "recording:snapshot", snap);
  await until(async () => (await page.textContent('[data-key="record"]')).includes("IN PROGRESS"), "the rail's recording state");
  await emitFrom(page, "recording:snapshot", { ...snap, state: "paused" });
  // The finalize card stands for the recording meanwhile ("Paused" now).
  await until(async () => (await noticeTitles(page)).length === 3, "the transient notices to go");
  assert.deepEqual(await noticeTitles(page), ["Microphone switched", "Mic muted outside Tamsu", "Paused"]);
  assert.ok((await page.textContent('[data-key="record"]')).includes("PAUSED"));
});

// ---- Page guards and text size ----

flow("no context menu, developer keys swallowed, Ctrl+0 stores 1.0 from the main page only", async (ctx, p) => {
  readyProfile(p);
  setMachineSettings(p, { ui_zoom: 1.5 });
  await p.serve();
  const mini = await openPage(ctx, p, "mini", { width: 320, height: 108 });
  let miniCalls = 0;
  mini.on("request", (r) => /set_webview_zoom|update_machine_settings/.test(decodeURIComponent(r.url())) && miniCalls++);
  await mini.click(".mini__transcript");
  await mini.keyboard.press("Control+0");
  assert.equal(miniCalls, 0);
  assert.equal(p.command("machine_settings").settings.ui_zoom, 1.5);

  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  await until(async () => {
    const state = await page.evaluate(async () => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      return (await fetch("/shell/state", { headers: { Authorization: `Bearer ${token}` } })).json();
    });
    return state.windows.find((w) => w.label === "main")?.zoom === 1.5;
  }, "the stored zoom applied");

  const menu = await page.evaluate(() => {
    const input = document.createElement("input");
    document.body.appendChild(input);
    return [document.body, input].map((el) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    });
  });
  assert.deepEqual(menu, [true, true]);

  await page.evaluate(() => {
    window.__seen = [];
    window.addEventListener("keydown", (e) => window.__seen.push(e.key));
  });
  for (const k of ["F12", "Control+Shift+I", "Control+Shift+J", "Control+u", "Shift+A"]) await page.keyboard.press(k);
  assert.deepEqual(await page.evaluate(() => window.__seen.filter((k) => k !== "Shift" && k !== "Control")), ["A"]);

  await page.keyboard.press("Control+0");
  await until(() => p.command("machine_settings").settings.ui_zoom === 1, "ui_zoom 1.0 stored");
  await page.keyboard.press("Control+=");
  await until(() => p.command("machine_settings").settings.ui_zoom === 1.1, "ui_zoom 1.1 stored");
});

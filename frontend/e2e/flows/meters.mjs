// Level meters and background notices in chromium against `tamsu-dev ui serve`.
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { CHROMIUM_FLAGS, emitFrom, launchBrowserOn, pageInvoke, readyProfile, until, WEBKIT_UA } from "../harness.mjs";
import { flow, listening, noticeTitles, openPage } from "../lib.mjs";
import { openFixturePage, routeMeterFixture } from "../fixturePages.mjs";
import { levelBarMoves } from "../gatesLib.mjs";
import { PrivatePulse } from "../pulse.mjs";
import { enterRecordView, soundSetup } from "../recordingLib.mjs";


// Chromium with its fake microphone (a periodic beep) and without the permission prompt.
const launchFakeMedia = () =>
  chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_FLAGS, "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"],
  });

const openFixture = (ctx, p, query) => openFixturePage(ctx, p, "meters", query);

/** Fill width as a share of the track, the fill's computed colour and the meter's value. */
const barOf = (page, row) =>
  page.$eval(row, (el) => {
    const track = el.querySelector('[role="meter"]');
    if (!track) return null;
    const fill = el.querySelector('[data-testid="mic-level-fill"]');
    return {
      share: fill.getBoundingClientRect().width / track.getBoundingClientRect().width,
      colour: getComputedStyle(fill).backgroundColor,
      value: track.getAttribute("aria-valuenow"),
    };
  });

// ---- Level bar ----

flow("level bar colours: green at 0.5, amber at 0.8, red at 0.95", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openFixture(ctx, p, "levels=0.5,0.8,0.95");
  const expected = [
    [50, "rgb(56, 161, 105)", "50"],
    [80, "rgb(214, 158, 46)", "80"],
    [95, "rgb(229, 62, 62)", "95"],
  ];
  const read = async () => {
    const bars = [];
    for (const l of ["0.5", "0.8", "0.95"]) bars.push(await barOf(page, `[data-level="${l}"]`));
    return bars.map((b) => [Math.round(b.share * 100), b.colour, b.value]);
  };
  // The fill's width eases in over 60 ms.
  await until(async () => JSON.stringify(await read()) === JSON.stringify(expected), "the three bars");
  assert.deepEqual(await read(), expected);
  const track = await page.$eval('[data-level="0.5"] [role="meter"]', (t) => {
    const s = getComputedStyle(t);
    return [t.getBoundingClientRect().width, t.getBoundingClientRect().height, s.borderTopLeftRadius, t.getAttribute("aria-label")];
  });
  assert.deepEqual(track, [120, 6, "3px", "Microphone level"]);
});

flow("three failed back-end meter starts show the dash after 1 s and 2 s; a level event restores the bar", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const webkit = await ctx.browser().newContext({ userAgent: WEBKIT_UA });
  try {
    const starts = [];
    webkit.on("request", (r) => {
      if (r.url().endsWith("/ipc/start_mic_meter")) starts.push({ at: Date.now(), args: JSON.parse(r.postData()) });
    });
    // No source 4242 exists: every start ends in "mic-meter-error:" + the request id.
    const page = await openFixture(webkit, p, "source=4242");
    await page.waitForSelector('[data-kind="source"] [role="meter"]');
    await page.waitForSelector('[data-kind="source"] [title="Mic level unavailable"]', { timeout: 15000 });
    assert.equal(starts.length, 3);
    assert.equal(await page.textContent('[data-kind="source"] [title="Mic level unavailable"]'), "—");
    const [first, second, third] = starts;
    assert.match(first.args.requestId, /^mic-meter-4242-[0-9a-z]{1,8}$/);
    assert.deepEqual(new Set(starts.map((s) => s.args.requestId)).size, 1);
    assert.equal(first.args.sourceId, 4242);
    assert.ok(second.at - first.at >= 950, `second start after ${second.at - first.at} ms`);
    assert.ok(third.at - second.at >= 1950, `third start after ${third.at - second.at} ms`);

    await emitFrom(page, `mic-level:${first.args.requestId}`, { rms: 0.25 });
    await page.waitForSelector('[data-kind="source"] [role="meter"][aria-valuenow="80"]');
  } finally {
    await webkit.close();
  }
});

flow("in chromium the meter captures the page's own microphone; a device that cannot open shows the dash", async (_ctx, p) => {
  readyProfile(p);
  await p.serve();
  const browser = await launchFakeMedia();
  try {
    const ctx = await browser.newContext();
    let started = 0;
    ctx.on("request", (r) => r.url().includes("/ipc/start_mic_meter") && started++);
    // The fake device beeps: the bar rises above zero within a few beeps.
    const page = await openFixture(ctx, p, "device=");
    await until(async () => Number((await barOf(page, '[data-kind="device"]'))?.value ?? 0) > 0, "a level from the fake microphone");
    assert.equal(started, 0);

    const refused = await openFixture(ctx, p, "device=no-such-device");
    await refused.waitForSelector('[data-kind="device"] [title="Mic level unavailable"]');
  } finally {
    await browser.close();
  }
});

// ---- Activity waveform ----

/** Columns of the waveform's canvas that hold a bar taller than `minPx` CSS pixels. */
const tallColumns = (page, minPx) =>
  page.$eval(
    "canvas.mic-waveform",
    (c, minPx) => {
      const ratio = c.width / 380;
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < 76; i++) {
        const x = Math.round((i * 5 + 1) * ratio);
        let filled = 0;
        for (let y = 0; y < c.height; y++) if (data[(y * c.width + x) * 4 + 3] > 0) filled++;
        if (filled / ratio > minPx) n++;
      }
      return n;
    },
    minPx,
  );

flow("the waveform pulses with the level and falls away once the level stops changing", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openFixture(ctx, p, "wave=1");
  const canvas = await page.$eval("canvas.mic-waveform", (c) => [c.width / devicePixelRatio, c.height / devicePixelRatio, c.getAttribute("role"), c.getAttribute("aria-label")]);
  assert.deepEqual(canvas, [380, 112, "img", "Microphone activity"]);
  // Keep the level fresh (a value older than 300 ms counts as silence) until most bars stand tall.
  const feed = setInterval(() => void page.evaluate(() => window.setWaveLevel?.(0.8 + Math.random() * 0.01)).catch(() => undefined), 50);
  try {
    await until(async () => (await tallColumns(page, 20)) > 60, "tall bars");
  } finally {
    clearInterval(feed);
  }
  await until(async () => (await tallColumns(page, 6)) === 0, "bars falling back to the baseline", 15000);
});

flow("with reduced motion the waveform is one band that follows the level", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openFixture(ctx, p, "wave=1");
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.evaluate(() => window.setWaveLevel(0.5));
  const band = () =>
    page.$eval("canvas.mic-waveform", (c) => {
      const r = c.width / 380;
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const column = (x) => {
        let n = 0;
        for (let y = 0; y < c.height; y++) if (data[(y * c.width + Math.round(x * r)) * 4 + 3] > 0) n++;
        return Math.round(n / r);
      };
      return [column(0), column(4), column(190), column(379)];
    });
  // x = 4 falls in a gap between bars; the band fills every column to half the height.
  await until(async () => (await band()).every((h) => h === 56), "a band of 56 px");
});

// ---- Background notices ----

flow("workflow runs show one notice each, with step progress, and finish on their own ids", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const listened = listening(ctx, "workflow:run");
  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  await listened;
  await emitFrom(page, "workflow:run", { run_id: "r1", workflow_id: "w1", workflow_name: "Follow-up", session_id: "s", status: "running", step_index: 1, step_count: 3, step_label: "Draft e-mail" });
  await emitFrom(page, "workflow:run", { run_id: "r2", workflow_id: "w2", workflow_name: "Push to CRM", session_id: "s", status: "running", step_index: 0, step_count: 0, step_label: "" });
  await page.waitForSelector('[data-notice-id="workflow:r2"]');
  const body = (id) => page.textContent(`[data-notice-id="${id}"] .bgfin-toast__body`);
  assert.equal(await body("workflow:r1"), "step 2 of 3: Draft e-mail");
  const share = await page.$eval('[data-notice-id="workflow:r1"] .bgfin-toast__bar', (b) => b.getBoundingClientRect().width / b.parentElement.getBoundingClientRect().width);
  assert.ok(Math.abs(share - 1 / 3) < 0.01, `bar at ${share}`);
  assert.equal(await body("workflow:r2"), "starting…");
  assert.ok(await page.$('[data-notice-id="workflow:r2"] .bgfin-toast__bar--indeterminate'));

  await emitFrom(page, "workflow:run", { run_id: "r2", workflow_id: "w2", workflow_name: "Push to CRM", session_id: "s", status: "failed", step_index: 0, step_count: 2, step_label: "" });
  await emitFrom(page, "workflow:run", { run_id: "r1", workflow_id: "w1", workflow_name: "Follow-up", session_id: "s", status: "partial", step_index: 2, step_count: 3, step_label: "" });
  await until(async () => (await body("workflow:r1")) === "Finished with some failed steps — click for History.", "partial run");
  assert.equal(await body("workflow:r2"), "Workflow failed — click for History.");
  assert.deepEqual(await noticeTitles(page), ["Follow-up", "Push to CRM"]);
  await page.click('[data-notice-id="workflow:r2"]');
  await page.waitForSelector('[data-route="history"]');
});

flow("re-grouping speakers shows a running notice, then its outcome, which opens the session", async (ctx, p) => {
  readyProfile(p);
  await p.serve();
  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  await page.click('.rail .nav-item[data-key="search"]');
  await page.waitForSelector('[data-route="search"]');
  const fire = (name, detail) => page.evaluate(([n, d]) => window.dispatchEvent(new CustomEvent(n, { detail: d })), [name, detail]);
  await fire("tamsu:diarize-start", { sessionId: "s1", title: "   " });
  await fire("tamsu:diarize-start", { sessionId: "s2", title: "Weekly sync" });
  await page.waitForSelector('[data-notice-id="diarizing:s2"]');
  assert.deepEqual(await noticeTitles(page), ['Re-diarizing "this meeting"…', 'Re-diarizing "Weekly sync"…']);

  await fire("tamsu:diarize-done", { sessionId: "s2", ok: true, speakers: 3 });
  await fire("tamsu:diarize-done", { sessionId: "s1", ok: false });
  await page.waitForSelector('[data-notice-id="diarized:s1"]');
  assert.deepEqual(await noticeTitles(page), ['Grouped voices — "Weekly sync"', 'Voice grouping failed — "this meeting"']);

  await page.evaluate(() => window.addEventListener("tamsu:show-summary", (e) => (window.shownSummary = e.detail), { once: true }));
  await page.click('[data-notice-id="diarized:s2"]');
  await page.waitForSelector('[data-route="library"]');
  assert.deepEqual(await page.evaluate(() => window.shownSummary), { sessionId: "s2" });
  // Outcomes leave by themselves after 6 s.
  await until(async () => (await noticeTitles(page)).length === 0, "outcomes gone", 10000);
});

// ---- The back end's meter on a private sound server ----

flow("the back-end meter follows a real microphone on the sound server, and page capture finds that source's device", async (ctx, p) => {
  const pulse = await PrivatePulse.start();
  try {
    for (const [name, description, amplitude] of [["meter_mic", "Meter Test Mic", 0.3], ["fake_two", "Fake Audio Input 2", 0.1]]) {
      const mic = pulse.virtualMic(name, description);
      void pulse.play(mic.feed, pulse.toneWav(name, 120, 440, amplitude));
    }
    readyProfile(p);
    await p.serve(["--server", pulse.server]);
    let mic;
    const webkit = await ctx.browser().newContext({ userAgent: WEBKIT_UA });
    try {
      const probe = await openFixture(webkit, p, "");
      const [status, sources] = await pageInvoke(probe, "list_audio_sources");
      assert.equal(status, 200, JSON.stringify(sources));
      mic = sources.find((s) => s.description === "Meter Test Mic");
      assert.ok(mic, `no virtual mic among ${JSON.stringify(sources)}`);

      const page = await openFixture(webkit, p, `source=${mic.id}`);
      // A 0.3 sine has an RMS of 0.212: sqrt(0.212) × 1.6 = 0.74, an amber bar.
      await until(async () => (await barOf(page, '[data-kind="source"]'))?.value === "74", "the tone's level", 15000);
      assert.equal((await barOf(page, '[data-kind="source"]')).colour, "rgb(214, 158, 46)");
      pulse.stopPlayers();
      await until(async () => (await barOf(page, '[data-kind="source"]'))?.value === "0", "silence after the tone stops", 15000);
    } finally {
      await webkit.close();
    }
    // In chromium the meter captures in the page: a source whose description is a media-device label
    // opens exactly that device; one that matches no label opens nothing and shows the dash.
    const browser = await launchFakeMedia();
    try {
      const chrome = await browser.newContext();
      await chrome.addInitScript(() => {
        window.opened = [];
        const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        navigator.mediaDevices.getUserMedia = (c) => (window.opened.push(c), open(c));
      });
      let started = 0;
      chrome.on("request", (r) => r.url().includes("/ipc/start_mic_meter") && started++);
      const [, sources] = await pageInvoke(await openFixture(chrome, p, ""), "list_audio_sources");
      const fake = sources.find((s) => s.description === "Fake Audio Input 2");
      const page = await openFixture(chrome, p, `source=${fake.id}`);
      const device = await page.evaluate(async () => (await navigator.mediaDevices.enumerateDevices()).find((d) => d.label === "Fake Audio Input 2").deviceId);
      await until(async () => Number((await barOf(page, '[data-kind="source"]'))?.value ?? 0) > 0, "a level from the matching device");
      assert.deepEqual(await page.evaluate(() => window.opened), [{ audio: { deviceId: { exact: device } }, video: false }]);

      const listed = page.waitForResponse((r) => r.url().endsWith("/ipc/list_audio_sources"));
      await page.goto((await routeMeterFixture(chrome, p))(`source=${mic.id}`));
      await listed;
      await page.waitForSelector('[data-kind="source"] [title="Mic level unavailable"]');
      assert.deepEqual(await page.evaluate(() => window.opened), []);
      assert.equal(started, 0);
    } finally {
      await browser.close();
    }
  } finally {
    await pulse.stop();
  }
});

flow("the record form in chromium asks for the microphone: an accepted prompt moves the level, a refused one shows the dash and says why", async (_ctx, p) => {
  const { pulse, mic } = await soundSetup(p);
  // The browser's own choice is the microphone the form shows (a prompt accepted for once names no device).
  pulse.pactl("set-default-source", mic.name);
  void pulse.play(mic.feed, pulse.toneWav("desk", 120, 440, 0.5, "tremolo", "1", "100"));
  readyProfile(p);
  await p.serve(["--server", pulse.server]);
  for (const [answer, flags] of [
    ["accepted", ["--auto-accept-camera-and-microphone-capture"]],
    ["refused", ["--deny-permission-prompts"]],
  ]) {
    const browser = await launchBrowserOn(pulse, flags);
    try {
      const page = await openPage(await browser.newContext(), p);
      assert.equal(await page.evaluate(async () => (await navigator.permissions.query({ name: "microphone" })).state), "prompt", answer);
      await enterRecordView(page);
      if (answer === "accepted") {
        await levelBarMoves(page);
      } else {
        const hint = ".rec-start__level .mic-level-unavailable__hint";
        await page.waitForSelector(hint);
        assert.match(await page.textContent(hint), /^No level: this browser did not let the page use the microphone\. To see the level, allow the microphone/);
      }
    } finally {
      await browser.close();
    }
  }
});

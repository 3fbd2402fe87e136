// The Recordings section on a private sound server: the default microphone and its level bar, the
// speaking level (learned, calibrated from synthesised speech, overridden) and the provider select.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { levelBarMoves } from "../gatesLib.mjs";
import { pageInvoke, readyProfile, until, WEBKIT_UA } from "../harness.mjs";
import { flow, openPage } from "../lib.mjs";
import { PrivatePulse } from "../pulse.mjs";

const sample = (at, speech) => ({ at_unix: at, session_id: `s${at}`, source: "meeting", speech_dbfs: speech, residue_dbfs: -60 });
const level = (p, device) => p.command("speech_levels_list").find((l) => l.device === device);
const line = (page) => page.textContent(".speech-level__line");

flow("recordings: the default mic by id, its moving level bar, learned, calibrated and overridden levels, a stale provider kept", async (ctx, p) => {
  readyProfile(p);
  writeFileSync(
    join(p.dir, "speech_levels.json"),
    JSON.stringify({ schema_version: 1, devices: { "Mic-One": { history: [sample(1, -23.46)] }, "Mic-Two": { history: [sample(1, -30), sample(2, -32)] } } }),
  );
  p.command("write_settings", { settings: { ...p.command("read_settings"), default_summary_provider: "openai" } });
  const pulse = await PrivatePulse.start();
  try {
    const one = pulse.virtualMic("mic_one", "Mic-One");
    pulse.virtualMic("mic_two", "Mic-Two");
    const three = pulse.virtualMic("mic_three", "Mic-Three");
    await p.serve(["--server", pulse.server]);
    // A web view of the shell's engine, so the level bar is fed by the back end's meter.
    const webkitLike = await ctx.browser().newContext({ userAgent: WEBKIT_UA });
    try {
      const page = await openPage(webkitLike, p);
      await page.click('.rail button.nav-item:has-text("Settings")');
      await page.waitForSelector(".settings-section[data-section=Recordings] .recordings__mic option:text-is('Mic-Three')", { state: "attached" });
      const saves = [];
      page.on("request", (r) => r.url().endsWith("/ipc/update_machine_settings") && saves.push(JSON.parse(r.postData()).settings));
      // Read through the running program: it resolves the stored microphone on its sound server.
      const micId = async () => (await pageInvoke(page, "machine_settings"))[1].settings.default_mic_source_id;
      const ids = Object.fromEntries(await page.$$eval(".recordings__mic option", (o) => o.map((e) => [e.textContent, e.value])));

      await page.selectOption(".recordings__mic", { label: "Mic-One" });
      await until(async () => (await micId()) === Number(ids["Mic-One"]), "the mic stored");
      assert.equal(saves.at(-1).default_mic_source_id, Number(ids["Mic-One"]));
      assert.equal(saves.at(-1).default_mic_key, null);
      void pulse.play(one.feed, pulse.toneWav("one_tone", 60, 440, 0.5, "tremolo", "1", "100"));
      await levelBarMoves(page);
      pulse.stopPlayers();
      // The calibration block follows the default mic: its learned level, from one meeting.
      await until(async () => (await line(page)) === "Speech level: -23.5 dBFS (learned from 1 meeting)", "the singular learned line");
      await page.click(".speech-level__override input");
      await until(() => level(p, "Mic-One")?.override_dbfs === -23.5, "the override at -23.5");
      await page.waitForSelector(".speech-level__slider");
      assert.equal(await line(page), "Speech level: -23.5 dBFS (manual override)");

      await page.selectOption(".speech-level__mic", { label: "Mic-Two" });
      await until(async () => /^Speech level: -3[0-2]\.\d dBFS \(learned from 2 meetings\)$/.test(await line(page)), "the plural learned line");
      assert.equal(await micId(), Number(ids["Mic-One"]), "the block leaves the default alone");

      await page.selectOption(".speech-level__mic", { label: "Mic-Three" });
      await until(async () => (await line(page)).startsWith("No data yet for this microphone"), "no level for Mic-Three");
      await page.click(".speech-level__override input");
      await until(() => level(p, "Mic-Three")?.override_dbfs === -20, "the override at -20");
      await page.click(".speech-level__override input");
      await until(() => level(p, "Mic-Three") === undefined || level(p, "Mic-Three").override_dbfs === null, "the override removed");

      // Synthesised speech on the virtual mic, played until the calibration has measured it.
      const speech = pulse.speechWav("calib", "The quick brown fox jumps over the lazy dog. Please read this sentence aloud.", 0.2, 0.2);
      let speaking = true;
      void (async () => {
        while (speaking) await pulse.play(three.feed, speech);
      })();
      await page.click('button:has-text("Calibrate by speaking")');
      await page.waitForSelector('button:has-text("Listening… read a sentence aloud")');
      await until(async () => / \(calibrated\)$/.test(await line(page)), "the calibrated level", 60_000);
      speaking = false;
      pulse.stopPlayers();
      assert.equal(level(p, "Mic-Three").source, "calibration");

      await page.selectOption(".recordings__mic", "");
      await until(async () => (await micId()) === null, "no mic stored");
      assert.equal(saves.at(-1).default_mic_source_id, null);

      // OpenAI has no key but stays shown as the current provider.
      assert.equal(await page.inputValue(".recordings__provider"), "openai");
      const options = await page.$$eval(".recordings__provider option", (o) => o.map((e) => e.value));
      assert.deepEqual([options[0], options.at(-1)], ["", "openai"]);
      assert.ok(!options.includes("ollama") && !options.includes("groq"), options.join(","));
    } finally {
      await webkitLike.close();
    }
  } finally {
    await pulse.stop();
  }
});

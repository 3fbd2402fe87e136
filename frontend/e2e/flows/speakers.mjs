// The Participants tab in chromium on meetings recorded from generated voices, finalized with the
// stand-in speech engine and grouped with the generated voiceprint model: its sections, re-grouping,
// the label and add dialogs, the row actions and the invitees.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { CARD, cardShows } from "../finalizeCard.mjs";
import { emitFrom, pageInvoke, readyProfile, until } from "../harness.mjs";
import { flow, listening, openPage } from "../lib.mjs";
import { installGeneratedParakeet } from "../sessions.mjs";
import { diarize, drawnGroups, editManifest, finalizedSession, SAID, transcriptMd, useVoiceprintModel } from "../speakersLib.mjs";

/** A served profile with the meeting "m1": a room voice (cluster 1) and a remote voice (cluster 0). */
async function twoSidedMeeting(p, change) {
  readyProfile(p);
  useVoiceprintModel(p);
  finalizedSession(p, "m1");
  diarize(p, "m1", "both");
  if (change) editManifest(p, "m1", change);
  await p.serve();
}

async function participants(ctx, p, id = "m1") {
  const page = await openPage(ctx, p);
  await page.waitForSelector(`.session-view[data-session="${id}"]`);
  await page.click("button[role=tab]:has-text('Participants')");
  await page.waitForSelector(".speakers .participant-row, .speakers__empty");
  return page;
}

const row = (page, name) => page.locator(".participant-row", { has: page.locator(`.participant-row__name:text-is("${name}")`) });
const label = (m, l) => (m.speaker_map = [...(m.speaker_map ?? []), { email: null, voiceprint_id: null, match_confidence: null, contact_id: null, ...l }]);

flow("participants: Your room and Remote with their sections; the row line; re-diarize sends the count and track", async (ctx, p) => {
  await twoSidedMeeting(p, (m) => {
    label(m, { cluster_id: 0, display_name: "Ada", email: "ada@example.com", voiceprint_id: "vp-ada", match_confidence: 0.65 });
    label(m, { cluster_id: 10001, display_name: "Bo", voiceprint_id: "vp-bo", match_confidence: 0.7 });
    label(m, { cluster_id: 10002, display_name: "Cy" });
  });
  const page = await participants(ctx, p);
  assert.deepEqual(await drawnGroups(page), [
    { title: "Your room", sections: [["Needs review", ["Person A"]]] },
    {
      title: "Remote",
      sections: [
        ["Needs review", ["Ada"]],
        ["Voice Matched", ["Bo"]],
        ["Manually Added", ["Cy"]],
      ],
    },
  ]);
  assert.equal(await row(page, "Ada").locator(".participant-row__meta").textContent(), "ada@example.com · match 65% · linked");
  assert.equal(await row(page, "Ada").locator(".participant-row__main").getAttribute("title"), `Sample: "${SAID}"`);

  const regroup = async (count) => {
    await page.fill(".speakers__count input", count);
    const sent = page.waitForRequest((r) => r.url().includes("/ipc/diarize_session"));
    await page.click(".speakers__controls button:has-text('Re-diarize')");
    const body = JSON.parse((await sent).postData());
    await page.waitForSelector(".speakers__controls button:has-text('Re-diarize'):not([disabled])");
    return body;
  };
  await page.selectOption(".speakers__track select", "both");
  assert.equal(await page.textContent(".speakers__count span"), "Speakers");
  assert.deepEqual(await regroup("2"), { sessionId: "m1", expectedSpeakers: 2, track: "both" });
  assert.match(await page.textContent(".speakers__success[role=status]"), /^Grouped 2 voices \(\d+ segments?\)\.$/);
  for (const count of ["3.5", "0", "-2"]) assert.deepEqual(await regroup(count), { sessionId: "m1", expectedSpeakers: null, track: "both" }, count);
});

flow("participants: the grouping a re-transcription starts shows here and is the page's only diarize_session", async (ctx, p) => {
  readyProfile(p);
  useVoiceprintModel(p);
  installGeneratedParakeet(p);
  finalizedSession(p, "m1");
  diarize(p, "m1", "both");
  await p.serve();
  const page = await participants(ctx, p);
  const asked = [];
  page.on("request", (r) => r.url().includes("/ipc/diarize_session") && asked.push(r.postData()));
  await page.evaluate(() => {
    const seen = (window.__running = []);
    new MutationObserver(() => {
      const b = document.querySelector(".speakers__controls .btn--working");
      if (b) seen.push(`${b.textContent}|${b.disabled}`);
    }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  const grouped = page.waitForResponse((r) => r.url().includes("/ipc/diarize_session"), { timeout: 120_000 });
  await page.click(".action-menu__btn");
  await page.click(".action-menu__item:has-text('Regen. Transcript')");
  await page.click(".modal .btn--danger-confirm");
  await grouped;
  // The new transcript may hold no voices at all; either way the running mark goes.
  await page.waitForSelector(".speakers__controls .btn--working", { state: "detached" });
  assert.ok((await page.evaluate(() => window.__running)).includes("Diarizing…|true"), "the tab showed the running grouping");
  assert.deepEqual(asked.map((b) => JSON.parse(b)), [{ sessionId: "m1", expectedSpeakers: null, track: null }]);
});

flow("participants: a silent meeting grouped on both tracks shows the silence hint and no success line", async (ctx, p) => {
  readyProfile(p);
  useVoiceprintModel(p);
  finalizedSession(p, "quiet", { silent: true });
  await p.serve();
  const page = await participants(ctx, p, "quiet");
  await page.selectOption(".speakers__track select", "both");
  await page.click(".speakers__controls button:has-text('Diarize voices')");
  await page.waitForSelector(".speakers__error");
  assert.equal(
    await page.textContent(".speakers__error"),
    "No voices found on either track. The recording may be silent — Tamsu needs at least one clear ~1-second utterance.",
  );
  assert.equal(await page.$(".speakers__success"), null);
});

flow("participants: Re-diarize without the voiceprint model names the script that installs it by the path this install has", async (ctx, p) => {
  readyProfile(p);
  useVoiceprintModel(p);
  finalizedSession(p, "m1");
  diarize(p, "m1", "both");
  // The model is gone since; the tool beside the checkout's build finds the checkout's scripts.
  p.env.TAMSU_VOICEPRINT_DIR = join(p.root, "no-model");
  mkdirSync(p.env.TAMSU_VOICEPRINT_DIR);
  await p.serve();
  const page = await participants(ctx, p);
  await page.click(".speakers__controls button:has-text('Re-diarize')");
  await page.waitForSelector(".speakers__error");
  const scripts = resolve(dirname(p.dev), "..", "..", "..", "scripts");
  const said = await page.textContent(".speakers__error");
  assert.ok(said.includes(`/model.onnx missing (install it with ${scripts}/download-voiceprints.sh)`), said);
});

flow("label dialog: sample, clip, a name without a voiceprint, Me enrolled, a skipped enrolment, and the voice lists", async (ctx, p) => {
  readyProfile(p);
  useVoiceprintModel(p);
  // A known voice named " ME " from an earlier meeting.
  finalizedSession(p, "m0");
  p.command("enroll_voiceprint_from_speaker", { req: { session_id: "m0", cluster_id: 0, display_name: " ME ", email: null } });
  finalizedSession(p, "m1");
  diarize(p, "m1", "both");
  await p.serve();
  const page = await participants(ctx, p);

  await row(page, "Person B").locator(".participant-row__main").click();
  await page.waitForSelector(".label-dialog");
  assert.equal(await page.textContent(".label-dialog__sample"), `Sample: “${SAID}”`);
  assert.deepEqual(await page.$$eval(".label-dialog select option", (o) => o.map((e) => e.textContent)), ["— New voice —", "Me"]);
  await page.click(".label-dialog__clip button:has-text('▶ Play sample audio')");
  await page.waitForSelector(".label-dialog__clip button:has-text('▶ Play again')");
  const clip = await page.$eval("audio#speaker-sample-0", (a) => ({ blob: a.src.startsWith("blob:"), controls: a.controls }));
  assert.deepEqual(clip, { blob: true, controls: true });
  await page.waitForFunction(() => document.querySelector("audio#speaker-sample-0").readyState >= 2);

  // Without a voiceprint the past-meeting scan cannot be asked for.
  await page.uncheck(".label-dialog__check:has-text('Save voiceprint') input");
  assert.equal(await page.isDisabled(".label-dialog__check:has-text('Also check past meetings') input"), true);
  await page.fill(".label-dialog input[placeholder='e.g. Sam Perkins']", "Grace");
  await page.click(".label-dialog button:has-text('Save')");
  await page.waitForSelector(".label-dialog", { state: "detached" });
  await until(() => transcriptMd(p, "m1").includes("Grace"), "Grace in transcript.md");
  await until(async () => (await drawnGroups(page))[1]?.sections.some(([t, names]) => t === "Manually Added" && names.includes("Grace")), "Grace out of Needs review");
  assert.equal(p.command("list_voiceprints").length, 1);

  // A person added by hand.
  await page.click(".speakers__controls button:has-text('+ Add participant')");
  await page.waitForSelector(".add-participant");
  // The add dialog offers the known voice named " ME " that the label dialog leaves to "Me".
  await until(async () => (await page.$$eval(".add-participant select option", (o) => o.map((e) => e.textContent))).length === 2, "the add dialog's voices");
  assert.deepEqual(await page.$$eval(".add-participant select option", (o) => o.map((e) => e.textContent)), ["— none —", "ME"]);
  await page.press(".add-participant input[placeholder='e.g. Jane Doe']", "Enter");
  assert.equal(await page.textContent(".add-participant .modal__error"), "Name is required.");
  await page.fill(".add-participant input[placeholder='e.g. Jane Doe']", "Dan");
  await page.click(".add-participant button:has-text('Add')");
  await page.waitForSelector(".add-participant", { state: "detached" });

  // "Me" enrols the room voice under that name, without e-mail.
  await row(page, "Person A").locator(".participant-row__main").click();
  await page.selectOption(".label-dialog select", "__me__");
  assert.equal(await page.inputValue(".label-dialog input[placeholder='e.g. Sam Perkins']"), "Me");
  assert.equal(await page.isChecked(".label-dialog__check:has-text('Save voiceprint') input"), true);
  await page.click(".label-dialog button:has-text('Save')");
  await page.waitForSelector(".label-dialog", { state: "detached" });
  await until(() => p.command("list_voiceprints").some((v) => v.display_name === "Me" && v.email === null), "the Me voiceprint");
  await until(async () => (await drawnGroups(page))[0]?.sections.some(([t, names]) => t === "Voice Matched" && names.includes("Me")), "Me matched");

  // Dan has no speech: the name is saved and the skipped enrolment told after the dialog closed.
  await row(page, "Dan").locator(".participant-row__main").click();
  await page.click(".label-dialog button:has-text('Save')");
  await page.waitForSelector(".label-dialog", { state: "detached" });
  const notice = page.locator(".bgfin-toast", { has: page.locator(".bgfin-toast__title:text-is('Speaker saved')") });
  await notice.waitFor();
  assert.match(await notice.locator(".bgfin-toast__body").textContent(), /^Saved name\. Voiceprint enrollment skipped: .*not enough speech/);
});

flow("participants: Wrong match detaches, Remove asks and unlabels, and an invitee is offered until present", async (ctx, p) => {
  readyProfile(p);
  useVoiceprintModel(p);
  finalizedSession(p, "m1");
  diarize(p, "m1", "both");
  const vp = p.command("enroll_voiceprint_from_speaker", { req: { session_id: "m1", cluster_id: 0, display_name: "Ines", email: null } });
  editManifest(p, "m1", (m) => {
    m.attendees = [
      { display_name: "Hana Sato", email: "hana@example.com", role: "other" },
      { display_name: "Self Person", email: null, role: "self" },
    ];
  });
  await p.serve();
  const page = await participants(ctx, p);
  await until(async () => (await drawnGroups(page))[1]?.sections.some(([t, names]) => t === "Voice Matched" && names.includes("Ines")), "Ines matched");
  assert.equal(await row(page, "Ines").locator(".participant-row__meta").textContent(), "linked");

  await row(page, "Ines").locator("button[aria-label='Row actions']").click();
  const detached = page.waitForRequest((r) => r.url().includes("/ipc/detach_speaker_voiceprint"));
  await page.click(".participant-row__dropdown button:has-text('Wrong match')");
  assert.deepEqual(JSON.parse((await detached).postData()), { sessionId: "m1", clusterId: 0 });
  await until(async () => (await drawnGroups(page))[1]?.sections.some(([t, names]) => t === "Manually Added" && names.includes("Ines")), "Ines unlinked");
  assert.equal(p.command("list_session_speakers", { sessionId: "m1" }).find((s) => s.cluster_id === 0).voiceprint_id, null);
  assert.ok(p.command("list_voiceprints").some((v) => v.id === vp.voiceprint_id), "the voiceprint itself stays");

  await row(page, "Ines").locator("button[aria-label='Row actions']").click();
  await page.click(".participant-row__dropdown button:has-text('Remove')");
  await page.waitForSelector(".modal__title:text-is('Remove Ines?')");
  assert.equal(await page.textContent(".modal__body"), "Their segments stay in the transcript but lose this label.");
  await page.click(".modal .btn--danger-confirm");
  await until(() => !transcriptMd(p, "m1").includes("Ines"), "Ines gone from transcript.md");
  await until(async () => (await row(page, "Ines").count()) === 0, "the removed row");

  // The invitee is offered until a speaker carries that name; the self attendee never is.
  assert.deepEqual(await page.$$eval(".speakers__invitee span", (e) => e.map((x) => x.textContent)), ["Hana Sato"]);
  await page.click(".speakers__invitee button:has-text('+ Add')");
  assert.equal(await page.inputValue(".add-participant input[placeholder='e.g. Jane Doe']"), "Hana Sato");
  await page.click(".add-participant button:has-text('Add')");
  await page.waitForSelector(".speakers__invite", { state: "detached" });
  await row(page, "Hana Sato").waitFor();
  const [, speakers] = await pageInvoke(page, "list_session_speakers", { sessionId: "m1" });
  assert.ok(speakers.some((s) => s.display_name === "Hana Sato" && s.is_user_labeled));
});

flow("label gate: a meeting stopped for new voices shows the editor; naming every voice turns Finish later into Save and the cascade ends", async (ctx, p) => {
  readyProfile(p);
  useVoiceprintModel(p);
  finalizedSession(p, "g1", { gate: true });
  await p.serve();
  const listened = listening(ctx, "library:changed");
  const page = await openPage(ctx, p);
  await page.waitForSelector(".app .rail");
  await listened;
  await emitFrom(page, "library:changed", { kind: "updated", session_id: "g1" });
  await cardShows(page, { title: "Recording is ready", body: "1 new voice to label", actions: ["Label speakers", "Later"] }, "the label card");
  await page.click(`${CARD} .bgfin-action:has-text("Label speakers")`);
  await page.waitForSelector(".gate-scrim .speakers .participant-row");
  assert.deepEqual(await drawnGroups(page, ".gate-scrim"), [{ title: null, sections: [["Needs review", ["Person A"]]] }]);
  assert.equal(await page.textContent(".label-gate__actions button"), "Finish later");

  await page.click(".gate-scrim .participant-row__main");
  await page.fill(".label-dialog input[placeholder='e.g. Sam Perkins']", "Kim");
  await page.click(".label-dialog button:has-text('Save')");
  await page.waitForSelector(".label-dialog", { state: "detached" });
  await page.waitForSelector(".label-gate__actions button:text-is('Save')");
  // The card counts the voices left: with the only one named it closes instead of going stale.
  await page.waitForSelector(CARD, { state: "detached" });
  assert.ok(p.command("list_voiceprints").some((v) => v.display_name === "Kim"));

  const resumed = page.waitForRequest((r) => r.url().includes("/ipc/recording_resume_finalize"));
  await page.click(".label-gate__actions button:text-is('Save')");
  assert.deepEqual(JSON.parse((await resumed).postData()), { req: { session_id: "g1", skip_label_gate: true } });
  await page.waitForSelector(".gate-scrim", { state: "detached" });
  await cardShows(page, { title: "Recording transcribed ✓", body: "Transcribed · no AI summary" }, "the card after the gate");
  assert.match(transcriptMd(p, "g1"), /Kim/);
});

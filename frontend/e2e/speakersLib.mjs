// Meetings with speakers for the participant flows: recorded from generated voices, finalized with the
// stand-in speech engine and grouped with the generated voiceprint model.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { recordedSession, sessionDir } from "./sessions.mjs";

export const SAID = "hello there friends";

const dev = (p, ...args) => execFileSync(p.dev, args, { env: p.env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

/** The generated voiceprint network, for the bridge and every command of the profile. */
export function useVoiceprintModel(p) {
  const dir = join(p.root, "voiceprint-model");
  dev(p, "test-model", "voiceprint", dir);
  p.env.TAMSU_VOICEPRINT_DIR = dir;
}

/** A recorded meeting through the finalize cascade; with `gate` it stops at the new voices. */
export function finalizedSession(p, id, { seconds = 8, gate = false, silent = false } = {}) {
  recordedSession(p, id, seconds, { silent });
  dev(p, "finalize", "run", id, "--profile", p.dir, ...(gate ? [] : ["--skip-label-gate"]), "--stub-asr", SAID);
}

/** Groups the meeting's voices as the program does; answers {speakers, segments_labeled}. */
export const diarize = (p, id, track = "both") => JSON.parse(dev(p, "diarize", id, "--track", track, "--profile", p.dir));

export function editManifest(p, id, change) {
  const file = join(sessionDir(p, id), "manifest.json");
  const m = JSON.parse(readFileSync(file, "utf8"));
  change(m);
  writeFileSync(file, JSON.stringify(m, null, 2));
}

export const transcriptMd = (p, id) => readFileSync(join(sessionDir(p, id), "transcript.md"), "utf8");

/** The participants as drawn: per group its title and per section its title and row names. */
export const drawnGroups = (page, within = "") =>
  page.$$eval(`${within} .speakers .side-group`, (gs) =>
    gs.map((g) => ({
      title: g.querySelector(".side-group__title")?.textContent ?? null,
      sections: [...g.querySelectorAll(".participant-section")].map((s) => [
        s.querySelector(".participant-section__title").textContent,
        [...s.querySelectorAll(".participant-row__name")].map((n) => n.textContent),
      ]),
    })),
  );

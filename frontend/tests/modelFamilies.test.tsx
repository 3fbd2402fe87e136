import { act } from "react";
import { describe, expect, it } from "vitest";
import { ModelFamilies, type ModelFamilyRow } from "../src/settings/ModelFamilies";
import { fakeShell } from "./fakeTransport";
import { useReactHost } from "./reactHost";

const h = useReactHost();
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = (sel: string) => h.host.querySelector(sel)?.textContent ?? null;

const row = (o: Partial<ModelFamilyRow>): ModelFamilyRow => ({ family: "search", installed: false, folder: null, missing: [], command: null, ...o });

describe("ModelFamilies", () => {
  it("shows each family installed or not, what is missing where, and the command that installs it", async () => {
    let rows: ModelFamilyRow[] = [
      row({ family: "speech", folder: "/p/models" }),
      row({ family: "voice_gate", installed: true, folder: "/r/models/vad", command: "sudo scripts/setup && scripts/run" }),
      row({
        family: "speaker_separation",
        folder: "/r/models/voxseg",
        missing: ["wespeaker-voxceleb-resnet34.onnx", "plda_mean1.npy"],
        command: "scripts/download-diarization",
      }),
      row({ family: "known_voices", missing: ["model.onnx"], command: "scripts/download-voiceprints.sh" }),
    ];
    fakeShell({ model_families_status: () => rows });
    act(() => h.root.render(<ModelFamilies />));
    await settle();
    expect([...h.host.querySelectorAll(".model-row__name")].map((e) => e.textContent)).toEqual([
      "Speech recognition",
      "Voice gate (faint-audio markers)",
      "Speaker separation",
      "Known voices",
    ]);
    expect(text("[data-family=speech]")).toContain("Download a model from the list above.");
    expect(text("[data-family=speech]")).toContain("Not installed");
    expect(text("[data-family=voice_gate] .model-row__hand")).toBe("Reinstall with sudo scripts/setup && scripts/run");
    expect(text("[data-family=voice_gate] .model-row__active")).toBe("Installed");
    expect(text("[data-family=speaker_separation] .model-row__line")).toBe(
      "Missing wespeaker-voxceleb-resnet34.onnx, plda_mean1.npy in /r/models/voxseg",
    );
    expect(text("[data-family=speaker_separation] code")).toBe("scripts/download-diarization");
    expect(text("[data-family=known_voices] .model-row__line")).toBe("Missing model.onnx");

    // A speech model downloaded from the list above: the families are asked again.
    rows = rows.map((r) => (r.family === "speech" ? { ...r, installed: true } : r));
    act(() => void window.dispatchEvent(new Event("tamsu:asr-models-changed")));
    await settle();
    expect(text("[data-family=speech] .model-row__active")).toBe("Installed");
  });

  it("says why when the families cannot be read", async () => {
    fakeShell({});
    act(() => h.root.render(<ModelFamilies />));
    await settle();
    expect(text(".model-families__error")).toContain("model_families_status is not available");
  });
});

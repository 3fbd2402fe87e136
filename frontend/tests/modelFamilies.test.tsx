import { act } from "react";
import { describe, expect, it } from "vitest";
import { ModelFamilies, type ModelFamilyRow } from "../src/settings/ModelFamilies";
import { fakeShell } from "./fakeTransport";
import { useReactHost } from "./reactHost";

const h = useReactHost();
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = (sel: string) => h.host.querySelector(sel)?.textContent ?? null;

const row = (o: Partial<ModelFamilyRow>): ModelFamilyRow => ({
  family: "search",
  installed: false,
  folder: null,
  missing: [],
  command: null,
  places: [],
  ...o,
});
const places = (folder: string, missing: string[]) => [
  { place: "profile" as const, folder: `/home/u/.local/share/tamsu/models/${folder}`, missing },
  { place: "system" as const, folder: `/var/lib/tamsu/models/${folder}`, missing },
  { place: "program" as const, folder: `/usr/share/tamsu/models/${folder}`, missing },
];
const UNPUBLISHED = ["wespeaker-voxceleb-resnet34.onnx", "plda_mean1.npy"];

describe("ModelFamilies", () => {
  it("shows each family installed or not, where it was found or what is missing, where the program looks, and what installs it", async () => {
    let rows: ModelFamilyRow[] = [
      row({ family: "speech", folder: "/p/models" }),
      row({ family: "voice_gate", installed: true, folder: "/usr/share/tamsu/models/vad", places: places("vad", []) }),
      row({
        family: "speaker_separation",
        folder: "/home/u/.local/share/tamsu/models/voxseg",
        missing: UNPUBLISHED,
        places: places("voxseg", UNPUBLISHED).slice(0, 2),
      }),
      row({
        family: "known_voices",
        missing: ["model.onnx"],
        folder: "/home/u/.local/share/tamsu/models/voiceprints",
        command: "/usr/share/tamsu/scripts/download-voiceprints.sh",
        places: places("voiceprints", ["model.onnx"]),
      }),
      row({
        family: "search",
        installed: true,
        folder: "/home/u/.local/share/tamsu/models/embeddings",
        command: "/usr/share/tamsu/scripts/download-embeddings",
        places: places("embeddings", []).slice(0, 1),
      }),
    ];
    fakeShell({ model_families_status: () => rows });
    act(() => h.root.render(<ModelFamilies />));
    await settle();
    expect([...h.host.querySelectorAll(".model-row__name")].map((e) => e.textContent)).toEqual([
      "Speech recognition",
      "Voice gate (faint-audio markers)",
      "Speaker separation",
      "Known voices",
      "Search and questions",
    ]);
    expect(text("[data-family=speech]")).toContain("Download a model from the list above.");
    expect(text("[data-family=speech]")).toContain("Not installed");
    // Shipped: nothing to install.
    expect(text("[data-family=voice_gate] .model-row__status")).toBe("Ships with the program.");
    expect(text("[data-family=voice_gate] .model-row__hand")).toBeNull();
    expect(text("[data-family=voice_gate] .model-row__active")).toBe("Installed");
    // After the diarization script: the fallback and what the full pipeline would need, no command.
    expect(text("[data-family=speaker_separation] .model-row__fallback")).toBe(
      "Speakers are separated by clustering voiceprints, which needs the Known voices model below.",
    );
    expect(text("[data-family=speaker_separation]")).toContain("The full pipeline would also need");
    expect(text("[data-family=speaker_separation] .model-row__hand")).toBeNull();
    expect(text("[data-family=known_voices] .model-row__status")).toBe("Missing model.onnx.");
    expect(text("[data-family=known_voices] .model-row__places")).toBe(
      "Looks in your profile's models folder, this machine's models folder, then the program's own folder.",
    );
    expect(h.host.querySelector("[data-family=known_voices] .model-row__places span")?.getAttribute("title")).toBe(
      "/home/u/.local/share/tamsu/models/voiceprints",
    );
    expect(text("[data-family=known_voices] code")).toBe("/usr/share/tamsu/scripts/download-voiceprints.sh");
    expect(text("[data-family=search] .model-row__status")).toBe("Found in your profile's models folder.");
    expect(text("[data-family=search] .model-row__hand")).toBe("Reinstall with /usr/share/tamsu/scripts/download-embeddings");
    // No raw folder in what the rows say.
    expect(h.host.textContent).not.toContain("/home/u");

    // Known voices installed: the separation row says the fallback is in use.
    rows = rows.map((r) => (r.family === "known_voices" ? { ...r, installed: true, missing: [] } : r));
    act(() => void window.dispatchEvent(new Event("tamsu:asr-models-changed")));
    await settle();
    expect(text("[data-family=speaker_separation] .model-row__fallback")).toBe(
      "Speakers are separated by clustering voiceprints (the Known voices model) instead.",
    );
    expect(text("[data-family=speaker_separation] .model-row__builtin")).toBe("By voiceprints");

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

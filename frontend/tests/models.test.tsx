import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deliverEvent } from "../src/api/bridge";
import { AsrModelList } from "../src/settings/AsrModelList";
import {
  deleteConfirmBody,
  downloadRequestId,
  groupModels,
  progressFor,
  progressText,
  rowLine,
  type AsrModelRow,
} from "../src/settings/asrModels";
import { committedNumber } from "../src/settings/NumberField";
import { marginMax, TranscriptionTuning } from "../src/settings/TranscriptionTuning";
import { pendingConfirm, settleConfirm } from "../src/stores/confirm";
import { fakeShell, type Call } from "./fakeTransport";
import { typeInto, useReactHost } from "./reactHost";


const row = (o: Partial<AsrModelRow>): AsrModelRow => ({
  id: "m",
  engine: "whisper",
  display: "M",
  installed: false,
  active: false,
  bundled_floor: false,
  profile_copy: false,
  multilingual: false,
  bytes: 0,
  license: "MIT",
  ...o,
});

describe("catalog display", () => {
  it("groups the known engines in their order, then others as they first appear", () => {
    const groups = groupModels([
      row({ id: "w1" }),
      row({ id: "x1", engine: "vosk" }),
      row({ id: "p1", engine: "parakeet" }),
      row({ id: "w2" }),
    ]);
    expect(groups.map((g) => [g.heading, g.rows.map((r) => r.id)])).toEqual([
      ["Parakeet — fast on-device English", ["p1"]],
      ["Whisper — multilingual, larger models available", ["w1", "w2"]],
      ["vosk", ["x1"]],
    ]);
  });

  it.each([
    [row({ bytes: 0 }), "English · MIT"],
    [row({ bytes: 78_000_000, multilingual: true, license: "Apache-2.0" }), "multilingual · 74 MB · Apache-2.0"],
  ])("row line %#", (r, line) => expect(rowLine(r)).toBe(line));

  it.each([
    [row({ bundled_floor: true, profile_copy: true, active: true }), "Removes the downloaded copy; the built-in copy stays available."],
    [row({ active: true }), "Removes the downloaded model; transcription falls back to the default. You can re-download it later."],
    [row({}), "Removes the downloaded model. You can re-download it later."],
  ])("delete confirmation %#", (r, body) => expect(deleteConfirmBody(r)).toBe(body));

  it("request ids are ad-, the model and seven base-36 characters", () => {
    expect(downloadRequestId("ggml-tiny.en.bin")).toMatch(/^ad-ggml-tiny\.en\.bin-[0-9a-z]{7}$/);
    expect(downloadRequestId("m", () => 0.999)).toBe("ad-m-zzzzzzz");
  });

  it.each([
    [{ request_id: "r", downloaded: 40, total: 100 }, "r", 0.4],
    [{ request_id: "other", downloaded: 40, total: 100 }, "r", null],
    [{ request_id: "r", downloaded: 40, total: null }, "r", null],
    [{ request_id: "r", downloaded: 40 }, "r", null],
    [{ request_id: "r", downloaded: 40, total: 0 }, "r", null],
    [{ request_id: "r", downloaded: 40, total: 100 }, undefined, null],
  ])("progress of %j for %s", (payload, id, share) => expect(progressFor(payload, id)).toBe(share));

  it.each([
    [0, "downloading…"],
    [0.004, "0%"],
    [0.4, "40%"],
    [1, "100%"],
  ])("progress %f reads %s", (p, text) => expect(progressText(p)).toBe(text));
});

describe("number commits", () => {
  // The commit margin with a 12 s window.
  it.each([
    ["40", 11],
    ["2", 5],
    ["7.6", 8],
    ["11", 11],
    ["", null],
    ["  ", null],
    ["abc", null],
    ["Infinity", null],
    [null, null],
  ])("%j commits %s", (text, n) => expect(committedNumber(text, 5, marginMax(12))).toBe(n));

  it.each([
    [12, 11],
    [40, 30],
    [10, 9],
  ])("margin maximum for window %i is %i", (w, m) => expect(marginMax(w)).toBe(m));
});

// ---- Components against a fake shell ----

const h = useReactHost();
let calls: Call[];
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const buttons = (sel = "") => [...h.host.querySelectorAll<HTMLButtonElement>(`${sel} button`)];
const button = (label: string, sel = "") => buttons(sel).find((b) => b.textContent === label);
const text = (sel: string) => h.host.querySelector(sel)?.textContent ?? null;

describe("AsrModelList", () => {
  let models: AsrModelRow[];
  let finishDownload: (fail?: unknown) => void;
  beforeEach(() => {
    models = [
      row({ id: "p", engine: "parakeet", display: "Parakeet", installed: true, active: true, bundled_floor: true }),
      row({ id: "tiny", display: "Tiny", bytes: 1000 }),
      row({ id: "base", display: "Base", installed: true, profile_copy: true }),
    ];
    calls = fakeShell({
      list_asr_models: () => models,
      set_active_asr_model: ({ id }) => (models = models.map((m) => ({ ...m, active: m.id === id }))) && null,
      delete_asr_model: ({ id }) => (models = models.map((m) => (m.id === id ? { ...m, installed: false, profile_copy: false } : m))) && null,
      cancel_asr_download: () => null,
      download_asr_model: () =>
        new Promise((resolve, reject) => {
          finishDownload = (fail) => (fail ? reject(fail) : resolve(null));
        }).then(() => null),
    });
  });

  it("a download follows its own progress, cancels by its request id and offers a retry after failing", async () => {
    const changed = vi.fn();
    window.addEventListener("tamsu:asr-models-changed", changed);
    act(() => h.root.render(<AsrModelList />));
    expect(text(".asr-models__loading")).toBe("Loading models…");
    await settle();
    expect(changed).toHaveBeenCalledOnce();
    expect([...h.host.querySelectorAll(".model-group-h")].map((e) => e.textContent)).toEqual([
      "Parakeet — fast on-device English",
      "Whisper — multilingual, larger models available",
    ]);
    expect(text("[data-model=p]")).toContain("● Active");
    // A Parakeet folder is never part of the program: it was put there by hand.
    expect(text("[data-model=p]")).toContain("Installed by hand");
    expect(text("[data-model=p]")).not.toContain("Built in");
    expect(buttons("[data-model=p]")).toHaveLength(0); // active, and no downloaded copy

    act(() => button("Download", "[data-model=tiny]")!.click());
    await settle();
    const req = calls.find((c) => c.name === "download_asr_model")!.args;
    expect(req.id).toBe("tiny");
    expect(text("[data-model=tiny] .model-row__progress")).toBe("downloading…");
    expect(button("Use", "[data-model=base]")!.disabled).toBe(true);
    act(() => deliverEvent("asr-download:progress", { request_id: req.requestId, downloaded: 500, total: null }));
    expect(text("[data-model=tiny] .model-row__progress")).toBe("downloading…");
    act(() => deliverEvent("asr-download:progress", { request_id: req.requestId, downloaded: 400, total: 1000 }));
    act(() => deliverEvent("asr-download:progress", { request_id: "ad-tiny-other00", downloaded: 900, total: 1000 }));
    expect(text("[data-model=tiny] .model-row__progress")).toBe("40%");

    act(() => button("Cancel", "[data-model=tiny]")!.click());
    await settle();
    expect(calls.filter((c) => c.name === "cancel_asr_download").map((c) => c.args)).toEqual([{ requestId: req.requestId }]);
    finishDownload({ kind: "Provider", code: "", message: "download model: download cancelled by user", friendly: "" });
    await settle();
    expect(text(".asr-models__error")).toBe(
      "Download of Tiny didn't finish (download model: download cancelled by user). Check your internet connection and free disk space, then retry.",
    );
    expect(h.host.querySelector("[data-model=tiny] .model-row__progress")).toBeNull();
    expect(button("Retry download", "[data-model=tiny]")!.disabled).toBe(false);
    window.removeEventListener("tamsu:asr-models-changed", changed);
  });

  it("Use activates; Delete asks first and a refusal leaves the model", async () => {
    act(() => h.root.render(<AsrModelList />));
    await settle();
    act(() => button("Delete", "[data-model=base]")!.click());
    expect(pendingConfirm()).toMatchObject({ title: "Delete Base?", confirmLabel: "Delete", danger: true, body: "Removes the downloaded model. You can re-download it later." });
    await act(async () => settleConfirm(false));
    expect(calls.some((c) => c.name === "delete_asr_model")).toBe(false);

    act(() => button("Use", "[data-model=base]")!.click());
    await settle();
    expect(calls.filter((c) => c.name === "set_active_asr_model").map((c) => c.args)).toEqual([{ id: "base" }]);
    expect(text("[data-model=base]")).toContain("● Active");
    act(() => button("Delete", "[data-model=base]")!.click());
    expect(pendingConfirm()!.body).toBe("Removes the downloaded model; transcription falls back to the default. You can re-download it later.");
    await act(async () => settleConfirm(true));
    await settle();
    expect(button("Download", "[data-model=base]")).toBeDefined();
  });

  it("a model without a checked download tells how to install it by hand, and once placed shows as installed", async () => {
    const id = "parakeet-tdt-0.6b-v2-int8";
    models = [row({ id, engine: "parakeet", display: "TDT 0.6B v2 (int8)", bundled_floor: true }), row({ id: "tiny", display: "Tiny" })];
    act(() => h.root.render(<AsrModelList />));
    await settle();
    expect(buttons(`[data-model="${id}"]`)).toHaveLength(0);
    expect(text(`[data-model="${id}"]`)).not.toContain("Built in");
    expect(text(`[data-model="${id}"] .model-row__hand`)).toBe(
      `No checked download is available. To install it by hand, put its folder ${id}/ in models/parakeet/ of your profile, or in the folder named by TAMSU_PARAKEET_MODEL_DIR.`,
    );
    expect(button("Download", "[data-model=tiny]")).toBeDefined();

    // The folder placed by hand: the next listing shows the model installed and in use.
    models = [{ ...models[0], installed: true, active: true, profile_copy: true }, models[1]];
    act(() => h.root.render(<AsrModelList key="again" />));
    await settle();
    expect(h.host.querySelector(`[data-model="${id}"] .model-row__hand`)).toBeNull();
    expect(text(`[data-model="${id}"]`)).toContain("● Active");
    expect(text(`[data-model="${id}"]`)).toContain("Installed by hand");
    expect(buttons(`[data-model="${id}"]`).map((b) => b.textContent)).toEqual(["Delete"]);
  });

  it("a failed action shows its text above the groups and keeps the rows", async () => {
    fakeShell({
      list_asr_models: () => models,
      set_active_asr_model: () => Promise.reject({ kind: "Config", code: "TAMSU-E004", message: "config: model base is not installed", friendly: "" }),
    });
    act(() => h.root.render(<AsrModelList />));
    await settle();
    act(() => button("Use", "[data-model=base]")!.click());
    await settle();
    expect(text(".asr-models__error")).toBe("config: model base is not installed");
    expect(h.host.querySelectorAll(".model-row")).toHaveLength(3);
    expect(button("Use", "[data-model=base]")!.disabled).toBe(false);
  });
});

describe("TranscriptionTuning", () => {
  const defaults = () => ({
    active: "p",
    parakeet: { window_s: 12, hop_s: 5, margin_s: 8, encoder_threads: 4, spin: false },
    whisper: { language: null, window_cap_s: 30, threads: 0, hop_ladder_ms: [500] },
    faint_audio_marker: true,
  });
  let machine: Record<string, any>;
  let saves: Array<Record<string, any>>;
  const save = async (field: string, value: unknown) => {
    machine = { ...machine, [field]: value };
    saves.push(machine);
    draw();
  };
  const reload = async () => {
    machine = { ...machine, asr: { ...defaults(), ...machine.asr, parakeet: machine.asr.parakeet ?? { window_s: 15, hop_s: 5, margin_s: 8, encoder_threads: 4, spin: false } } };
    draw();
  };
  const draw = () => h.root.render(<TranscriptionTuning machine={machine} saveMachine={save} reloadMachine={reload} />);
  const field = (label: string) => h.host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  function type(input: HTMLInputElement, value: string, leave = true) {
    typeInto(input, value);
    if (leave) act(() => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
  }
  beforeEach(() => {
    machine = { ui_zoom: 1.2, asr: defaults() };
    saves = [];
    act(draw);
  });

  it.each([
    ["40", 11],
    ["2", 5],
    ["7.6", 8],
  ])("with a 12 s window a margin of %s commits %i and keeps the rest of the record", (typed, margin) => {
    type(field("Commit margin (s)"), typed);
    expect(saves).toHaveLength(1);
    expect(saves[0].asr.parakeet).toEqual({ ...defaults().parakeet, margin_s: margin });
    expect(saves[0].asr.whisper).toEqual(defaults().whisper);
    expect(saves[0].asr.active).toBe("p");
    expect(saves[0].ui_zoom).toBe(1.2);
    expect(field("Commit margin (s)").value).toBe(String(margin));
  });

  it("a text that is no number is dropped and the stored value shows again", () => {
    type(field("Window (s)"), "");
    expect(saves).toHaveLength(0);
    expect(field("Window (s)").value).toBe("12");
  });

  it("lowering the window leaves the stored margin; the margin's maximum follows the window", () => {
    type(field("Window (s)"), "10");
    expect(saves.at(-1)!.asr.parakeet).toMatchObject({ window_s: 10, margin_s: 8 });
    expect(field("Commit margin (s)").max).toBe("9");
  });

  it("Reset under Parakeet drops only the Parakeet values and shows the defaults after the reload", async () => {
    type(field("Live window cap (s)"), "200");
    await act(async () => button("Reset to defaults", "[data-group=parakeet]")!.click());
    expect(saves.at(-1)!.asr).not.toHaveProperty("parakeet");
    expect(saves.at(-1)!.asr.whisper.window_cap_s).toBe(200);
    expect(["Window (s)", "Hop (s)", "Commit margin (s)", "Encoder threads"].map((l) => field(l).value)).toEqual(["15", "5", "8", "4"]);
    expect(h.host.querySelector('[aria-label="CPU spin wait"]')!.getAttribute("aria-checked")).toBe("false");
  });

  it("Language stores the trimmed text at each keystroke, and null once emptied", () => {
    type(field("Language"), "  en ", false);
    expect(saves.at(-1)!.asr.whisper.language).toBe("en");
    expect(saves.at(-1)!.asr.whisper.hop_ladder_ms).toEqual([500]);
    type(field("Language"), "", false);
    expect(saves.at(-1)!.asr.whisper.language).toBeNull();
  });

  it("the faint-audio switch saves the flag inside asr", () => {
    act(() => h.host.querySelector<HTMLButtonElement>('[aria-label="Faint-audio markers"]')!.click());
    expect(saves.at(-1)!.asr.faint_audio_marker).toBe(false);
  });
});

/// <reference types="vite/client" />
import { act } from "react";
// The built-in prompts the back end answers, read from their one definition.
import presetsSource from "../../libs/summarize/src/presets.cpp?raw";
import { beforeEach, describe, expect, it } from "vitest";
import { settleConfirm, pendingConfirm } from "../src/stores/confirm";
import { refreshProviderStatus } from "../src/stores/providerStatus";
import { PROMPT_EXAMPLES } from "../src/settings/promptExamples";
import { PromptsSection, SUMMARIZER_TOO_SHORT, summarizerRefusal } from "../src/settings/PromptsSection";
import { AnalyzerView } from "../src/views/analyzer/AnalyzerView";
import {
  ADHOC,
  choosePrompt,
  guardsEdits,
  isEdited,
  LAST_PROMPT_KEY,
  offeredMeetings,
  orderPrompts,
  type Prompt,
} from "../src/views/analyzer/analyzerLogic";
import { NavigationGuard } from "../src/views/root/navOrder";
import { domHost } from "./domHost";
import { fakeShell, type Call } from "./fakeTransport";

const prompt = (id: string, builtin = id.startsWith("builtin:"), directive = `${id} directive`): Prompt => ({
  id,
  name: id.replace("builtin:", "").toUpperCase(),
  output: "sectioned",
  directive_md: directive,
  builtin,
});

describe("analyzer rules", () => {
  it("presets go last in their own order, everything else keeps the answer's order", () => {
    const answered = ["builtin:otter", "builtin:tamsu", "builtin:pm", "user:1", "builtin:zoom", "builtin:teamlead"].map((id) => prompt(id));
    expect(orderPrompts(answered).map((p) => p.id)).toEqual(["builtin:pm", "user:1", "builtin:teamlead", "builtin:tamsu", "builtin:zoom", "builtin:otter"]);
  });

  const list = [prompt("builtin:pm"), prompt("user:1")];
  it.each([
    ["user:1", "builtin:pm", "user:1"],
    [ADHOC, "user:1", ADHOC],
    [null, "user:1", "user:1"],
    [null, ADHOC, ADHOC],
    [null, "user:deleted", "builtin:pm"],
    ["user:gone", null, "builtin:pm"],
  ])("selected %j, stored %j → %j", (sel, stored, want) => expect(choosePrompt(sel, stored, list)).toBe(want));

  it("no prompts at all falls back to ad hoc", () => expect(choosePrompt(null, "x", [])).toBe(ADHOC));

  it.each([
    [ADHOC, "   ", false, false],
    [ADHOC, "x", true, false],
    ["user:1", "user:1 directive", false, false],
    ["user:1", "user:1 directive ", true, true],
    ["builtin:pm", "other", true, true],
  ])("%s with %j: edited %s, guarded %s", (id, text, edited, guarded) => {
    expect(isEdited(id, text, list)).toBe(edited);
    expect(guardsEdits(id, text, list)).toBe(guarded);
  });

  it("offers only meetings with a transcript, newest first", () => {
    const s = (id: string, at: number, t: boolean, d = false) => ({ session_id: id, title: id, created_at_unix_seconds: at, has_transcript: t, has_dedup: d });
    expect(offeredMeetings([s("a", 1, true), s("b", 3, false), s("c", 2, false, true), s("d", 4, true)]).map((m) => m.session_id)).toEqual(["d", "c", "a"]);
  });
});

describe("prompt examples", () => {
  const builtins = [...presetsSource.matchAll(/preset\("(builtin:[a-z_]+)"/g)].map((m) => m[1]);

  it("every built-in prompt has an example, and every example a built-in prompt", () => {
    expect(builtins.length).toBeGreaterThanOrEqual(6);
    expect(Object.keys(PROMPT_EXAMPLES).sort()).toEqual([...builtins].sort());
  });

  it("all six describe the same pilot", () => {
    for (const text of Object.values(PROMPT_EXAMPLES)) expect(text).toMatch(/Priya|Marco|pilot/);
  });
});

const listed = { finalized_at_unix_seconds: null, tag_ids: [], duration_seconds: 60, has_dedup: false, has_summary: false, interrupted: false };
const meetings = [
  { ...listed, session_id: "old", title: "Old", created_at_unix_seconds: 100, has_transcript: true },
  { ...listed, session_id: "new", title: "", created_at_unix_seconds: 200, has_transcript: true },
  { ...listed, session_id: "none", title: "No text", created_at_unix_seconds: 300, has_transcript: false },
];

describe("AnalyzerView", () => {
  const d = domHost();
  let calls: Call[];
  beforeEach(() => localStorage.clear());

  const mount = async (answers: Record<string, (a: any) => unknown> = {}) => {
    calls = fakeShell({
      summary_provider_status: () => ({ state: "Configured" }),
      list_sessions: () => meetings,
      list_prompts: () => [prompt("builtin:tamsu"), prompt("builtin:pm"), prompt("user:1")],
      analysis_load: () => null,
      run_analysis: () => ({ prompt_id: "x", prompt_name: "Ad hoc", markdown: "## Done\n- <b>one</b>", generated_at_unix_seconds: 1000 }),
      ...answers,
    });
    await refreshProviderStatus();
    d.render(<AnalyzerView onOpenSession={() => {}} onOpenProviders={() => {}} />);
    await d.settle();
    await d.settle();
  };
  const area = () => d.$<HTMLTextAreaElement>("textarea")!;
  const typeArea = (v: string) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area(), v);
      area().dispatchEvent(new Event("input", { bubbles: true }));
    });

  it("offers transcribed meetings newest first and the prompts with presets last, then Ad Hoc…", async () => {
    await mount();
    const opts = (sel: string) => [...d.$<HTMLSelectElement>(`select[aria-label=${sel}]`)!.options].map((o) => o.value);
    expect(opts("Meeting")).toEqual(["new", "old"]);
    expect(opts("Topic")).toEqual(["builtin:pm", "user:1", "builtin:tamsu", ADHOC]);
    expect(localStorage.getItem(LAST_PROMPT_KEY)).toBe("builtin:pm");
    expect(calls.find((c) => c.name === "analysis_load")!.args).toEqual({ sessionId: "new", promptId: "builtin:pm" });
  });

  it("a built-in prompt's edit is sent as directive_md, guards leaving, and restoring the text removes the guard", async () => {
    await mount();
    expect(d.host().textContent).not.toContain("Save changes");
    typeArea("my own words");
    expect(d.host().textContent).not.toContain("Save changes");
    const leaving = NavigationGuard.allow();
    expect(pendingConfirm()!.title).toBe("Discard unsaved prompt edits?");
    act(() => settleConfirm(false));
    expect(await leaving).toBe(false);
    act(() => d.button("Run Analysis").click());
    await d.settle();
    expect(calls.find((c) => c.name === "run_analysis")!.args.req).toEqual({ session_id: "new", directive_md: "my own words" });
    expect(d.$(".analyzer-result .markdown-view b")).toBeNull();
    typeArea("builtin:pm directive");
    expect(await NavigationGuard.allow()).toBe(true);
    act(() => d.button("Run Analysis").click());
    await d.settle();
    expect(calls.filter((c) => c.name === "run_analysis")[1].args.req).toEqual({ session_id: "new", prompt_id: "builtin:pm" });
  });

  it("switching away from an edit asks first; ad hoc with only spaces is refused", async () => {
    await mount();
    typeArea("changed");
    const el = d.$<HTMLSelectElement>("select[aria-label=Topic]")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(el, ADHOC);
      el.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(pendingConfirm()!.title).toBe("Discard unsaved changes?");
    act(() => settleConfirm(true));
    await d.settle();
    expect(area().value).toBe("");
    typeArea("   ");
    expect(await NavigationGuard.allow()).toBe(true);
    act(() => d.button("Run Analysis").click());
    await d.settle();
    expect(d.$(".analyzer-view__error")!.textContent).toBe("Describe what this analysis should produce.");
    expect(calls.some((c) => c.name === "run_analysis")).toBe(false);
  });

  it("a stored last prompt that was deleted falls back to the first offered", async () => {
    localStorage.setItem(LAST_PROMPT_KEY, "user:deleted");
    await mount();
    expect(d.$<HTMLSelectElement>("select[aria-label=Topic]")!.value).toBe("builtin:pm");
  });

  it("without a provider Run opens the dialog and sends nothing", async () => {
    await mount({ summary_provider_status: () => ({ state: "Missing" }) });
    act(() => d.button("Run Analysis").click());
    await d.settle();
    expect(d.$(".ai-required .modal__title")!.textContent).toBe("Analysis needs an AI provider");
    expect(calls.some((c) => c.name === "run_analysis")).toBe(false);
  });

  it("with no meeting Run is disabled", async () => {
    await mount({ list_sessions: () => [] });
    expect(d.host().textContent).toContain("No meetings with a transcript yet. Record one, then come back.");
    expect(d.button("Run Analysis").disabled).toBe(true);
  });

  it("unmounting empties the guard", async () => {
    await mount();
    typeArea("changed");
    d.render(<div />);
    expect(await NavigationGuard.allow()).toBe(true);
  });
});

describe("PromptsSection", () => {
  const d = domHost();
  let calls: Call[];
  let stored: Prompt[];
  let settings: { default_summary_prompt_id: string | null };
  const saved: [string, unknown][] = [];

  const mount = async () => {
    stored = [prompt("builtin:tamsu", true, "x".repeat(60)), prompt("builtin:pm"), prompt("user:1", false)];
    settings = { default_summary_prompt_id: null };
    saved.length = 0;
    calls = fakeShell({
      list_prompts: () => stored,
      save_prompt: ({ req }) => {
        const p = { ...req, builtin: false, id: req.id ?? "user:new" };
        stored = [...stored.filter((x) => x.id !== p.id), p];
        return p;
      },
      delete_prompt: ({ id }) => {
        stored = stored.filter((x) => x.id !== id);
        return null;
      },
      set_default_summary_prompt: () => null,
    });
    const render = () =>
      d.render(
        <PromptsSection
          settings={settings}
          saveSetting={(f, v) => {
            saved.push([f, v]);
            settings = { ...settings, [f]: v };
            render();
          }}
        />,
      );
    render();
    await d.settle();
  };
  const select = () => d.$<HTMLSelectElement>("select[aria-label=Prompt]")!;
  const area = () => d.$<HTMLTextAreaElement>("textarea")!;
  const setValue = (el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, v: string, ev = "input") =>
    act(() => {
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!.call(el, v);
      el.dispatchEvent(new Event(ev, { bubbles: true }));
    });
  const has = (label: string) => [...d.host().querySelectorAll("button")].some((b) => b.textContent === label);

  it.each([
    [" " + "a".repeat(39) + " ", SUMMARIZER_TOO_SHORT],
    ["a".repeat(40), null],
  ])("the Summarizer refuses fewer than 40 characters", (text, want) => expect(summarizerRefusal("builtin:tamsu", text)).toBe(want));

  it("the Summarizer: 39 characters are refused in the error line, 40 save; it carries ' · default'", async () => {
    await mount();
    expect([...select().options].map((o) => o.textContent)).toEqual(["TAMSU · default", "PM", "USER:1"]);
    expect(has("Default for summaries")).toBe(false);
    expect(d.$(".prompts-section__example")).not.toBeNull();
    setValue(area(), "b".repeat(39));
    act(() => d.button("Save").click());
    await d.settle();
    expect(d.$(".prompts-section__error")!.textContent).toBe(SUMMARIZER_TOO_SHORT);
    expect(calls.some((c) => c.name === "save_prompt")).toBe(false);
    setValue(area(), "b".repeat(40));
    act(() => d.button("Save").click());
    await d.settle();
    expect(calls.find((c) => c.name === "save_prompt")!.args.req).toEqual({ id: "builtin:tamsu", name: "TAMSU", directive_md: "b".repeat(40), output: "sectioned" });
  });

  it("another built-in prompt has no Save or Delete and is kept through Save as…; the default moves", async () => {
    await mount();
    setValue(select(), "builtin:pm", "change");
    await d.settle();
    expect(has("Save")).toBe(false);
    expect(has("Delete")).toBe(false);
    expect(d.$<HTMLInputElement>("input[aria-label=Name]")!.disabled).toBe(true);
    setValue(area(), "  my coaching  ");
    act(() => d.button("Save as…").click());
    setValue(d.$<HTMLInputElement>(".save-as-row input")!, " Mine ");
    act(() => d.$<HTMLInputElement>(".save-as-row input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await d.settle();
    await d.settle();
    expect(calls.find((c) => c.name === "save_prompt")!.args.req).toEqual({ id: null, name: "Mine", directive_md: "my coaching", output: "sectioned" });
    expect(select().value).toBe("user:new");
    act(() => d.button("Default for summaries").click());
    await d.settle();
    expect(saved).toEqual([["default_summary_prompt_id", "user:new"]]);
    expect(select().selectedOptions[0].textContent).toBe("Mine · default");
    expect(has("Default for summaries")).toBe(false);

    // Deleting the default makes the Summarizer the default and selects it.
    act(() => d.button("Delete").click());
    expect(pendingConfirm()).toMatchObject({ title: "Delete this prompt?", confirmLabel: "Delete" });
    act(() => settleConfirm(true));
    await d.settle();
    await d.settle();
    expect(calls.filter((c) => c.name === "set_default_summary_prompt").map((c) => c.args.id)).toEqual(["user:new", "builtin:tamsu"]);
    expect(saved.at(-1)).toEqual(["default_summary_prompt_id", "builtin:tamsu"]);
    expect(select().value).toBe("builtin:tamsu");
  });

  it("renaming one's own prompt asks before switching; no edit switches at once", async () => {
    await mount();
    setValue(select(), "user:1", "change");
    await d.settle();
    setValue(select(), "builtin:pm", "change");
    await d.settle();
    expect(pendingConfirm()).toBeNull();
    expect(select().value).toBe("builtin:pm");
    setValue(select(), "user:1", "change");
    await d.settle();
    setValue(d.$<HTMLInputElement>("input[aria-label=Name]")!, "Renamed");
    setValue(select(), "builtin:pm", "change");
    expect(pendingConfirm()!.title).toBe("Discard unsaved changes?");
    act(() => settleConfirm(false));
    await d.settle();
    expect(d.$<HTMLInputElement>("input[aria-label=Name]")!.value).toBe("Renamed");
  });
});

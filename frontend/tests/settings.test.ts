import { describe, expect, it } from "vitest";
import { RecordSaver, SETTINGS_SECTIONS, sectionOf, withField } from "../src/settings/frame";

describe("settings frame", () => {
  it.each([
    ["Providers", "Providers"],
    ["About", "About"],
    [undefined, "Recordings"],
    ["", "Recordings"],
    ["providers", "Recordings"],
    ["Nope", "Recordings"],
  ])("section %s opens %s", (name, shown) => expect(sectionOf(name as string | undefined)).toBe(shown));

  it("lists the twelve sections in order", () =>
    expect(SETTINGS_SECTIONS.join(",")).toBe(
      "Recordings,Display,Tags,Prompts,Providers,Integrations,Storage,Voiceprints,Calendars,MCP,Profile,About",
    ));

  it("drops the stable microphone key with a chosen id, and keeps the stored active model in a tuning save", () => {
    expect(withField("machine", { default_mic_key: "k", ui_zoom: 1.1 }, "default_mic_source_id", 7)).toEqual({
      default_mic_key: null,
      default_mic_source_id: 7,
      ui_zoom: 1.1,
    });
    expect(withField("settings", { default_mic_key: "k" }, "default_mic_source_id", 7).default_mic_key).toBe("k");
    expect(withField("machine", { asr: { active: "new", hop: 1 } }, "asr", { active: "old", hop: 2 }).asr).toEqual({ active: "new", hop: 2 });
  });

  it("saves one after another, each from a fresh read, so a change made elsewhere survives", async () => {
    let stored: Record<string, unknown> = { ui_zoom: 1.0, appearance: "light" };
    const log: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const saver = new RecordSaver(
      "machine",
      async () => {
        log.push("read");
        return { ...stored };
      },
      async (rec) => {
        log.push(`write ${String(rec.appearance)}`);
        if (rec.appearance === "dark") await gate;
        stored = rec;
      },
    );
    stored = { ...stored, ui_zoom: 1.1 }; // the text-size store wrote after the page loaded its copy
    const a = saver.save("appearance", "dark");
    const b = saver.save("css_theme", "x.css");
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(["read", "write dark"]); // the second waits for the first write
    release();
    await a;
    await b;
    expect(log).toEqual(["read", "write dark", "read", "write dark"]);
    expect(stored).toEqual({ ui_zoom: 1.1, appearance: "dark", css_theme: "x.css" });
  });

  it("a failed save rejects and the next one still runs", async () => {
    let fail = true;
    const saver = new RecordSaver("settings", async () => ({}), async () => {
      if (fail) throw new Error("disk full");
    });
    await expect(saver.save("a", 1)).rejects.toThrow("disk full");
    fail = false;
    await expect(saver.save("a", 2)).resolves.toEqual({ a: 2 });
  });
});

import { clearedCustom, isProviderConfigured, modelOptions, preselectModel, providerRows } from "../src/settings/providers";

describe("providers", () => {
  const row = (name: string, has_key = false, model: string | null = null, base_url: string | null = null) => ({ name, has_key, model, base_url });

  it("puts the five kinds first, blank when not answered, then the others in answer order", () => {
    const rows = providerRows([row("zeta"), row("ollama", false, "m"), row("openai", true), row("alpha"), { bogus: 1 }]);
    expect(rows.map((r) => r.name)).toEqual(["groq", "openai", "anthropic", "lm_studio", "ollama", "zeta", "alpha"]);
    expect(rows[0]).toEqual(row("groq"));
    expect(rows[4]).toEqual(row("ollama", false, "m"));
    expect(providerRows(null).length).toBe(5);
  });

  it.each([
    [row("tamsu_gateway"), true],
    [row("openai", true), true],
    [row("openai", false, "gpt-4o"), false],
    [row("ollama", false, "llama3.1"), true],
    [row("ollama"), false],
    [row("ollama", true), true],
    [row("custom", false, "m"), true],
    [row("custom"), false],
  ])("configured %o → %s", (r, yes) => expect(isProviderConfigured(r)).toBe(yes));

  it.each([
    [["a", "b"], "b", "b"],
    [["a", "b"], "c", "a"],
    [[], "c", "c"],
    [[], null, ""],
  ])("listing %o with stored %s preselects %s", (listed, stored, chosen) => expect(preselectModel(listed, stored)).toBe(chosen));

  it("adds the chosen model as (custom) only when it is not listed", () => {
    expect(modelOptions(["a", "b"], "a").map((o) => o.label)).toEqual(["a", "b"]);
    expect(modelOptions(["a", "b"], "mine").map((o) => o.label)).toEqual(["a", "b", "mine (custom)"]);
    expect(modelOptions(["a"], "").map((o) => o.label)).toEqual(["a"]);
    expect(clearedCustom(["a", "b"], "b")).toBe("b");
    expect(clearedCustom(["a", "b"], "x")).toBe("a");
    expect(clearedCustom([], "x")).toBe("");
  });
});

import { maskCommand, parsePort } from "../src/settings/mcp";

describe("MCP port and command", () => {
  it.each([
    ["80", null],
    ["70000", null],
    ["1234.5", null],
    ["", null],
    ["1e4", null],
    ["-2000", null],
    ["1023", null],
    ["1024", 1024],
    [" 32479 ", 32479],
    ["65535", 65535],
    ["65536", null],
  ])("port %j → %s", (text, port) => expect(parsePort(text)).toBe(port));

  it("hides the bearer token and nothing else", () =>
    expect(maskCommand('claude mcp add --transport http tamsu http://127.0.0.1:4000/mcp --header "Authorization: Bearer abc_DEF-123"')).toBe(
      'claude mcp add --transport http tamsu http://127.0.0.1:4000/mcp --header "Authorization: Bearer ••••••••"',
    ));
});

import { zoomPercent } from "../src/settings/display";
import { storedName } from "../src/settings/ProfileSection";

describe("display and profile texts", () => {
  it.each([
    [1.1, "110%"],
    [0.5, "50%"],
    [2, "200%"],
    [1.0000000001, "100%"],
    [0.7000000000000001, "70%"],
  ])("zoom %s shows %s", (z, text) => expect(zoomPercent(z)).toBe(text));

  it.each([
    ["  Ada  ", "Ada"],
    ["   ", null],
    ["", null],
    ["Grace Hopper", "Grace Hopper"],
  ])("name %j is stored as %j", (typed, stored) => expect(storedName(typed)).toBe(stored));
});

import { levelOrigin, overrideStart, providerChoices as recordingProviders } from "../src/settings/recordings";

describe("recordings texts", () => {
  it.each([
    [{ source: "learned", samples: 1 }, "learned from 1 meeting"],
    [{ source: "learned", samples: 2 }, "learned from 2 meetings"],
    [{ source: "learned", samples: 0 }, "learned from 0 meetings"],
    [{ source: "calibration", samples: 0 }, "calibrated"],
    [{ source: "override", samples: 3 }, "manual override"],
    [{ source: "other", samples: 3 }, ""],
  ])("level %o ends with %j", (e, text) => expect(levelOrigin(e)).toBe(text));

  it.each([
    [{ effective_dbfs: -23.46 }, -23.5],
    [{ effective_dbfs: -23.44 }, -23.4],
    [{ effective_dbfs: null }, -20],
    [undefined, -20],
  ])("an override ticked on %o starts at %s", (e, v) => expect(overrideStart(e)).toBe(v));

  it("keeps a current provider that is no longer configured, once", () => {
    expect(recordingProviders(["ollama"], "openai")).toEqual(["ollama", "openai"]);
    expect(recordingProviders(["ollama"], "ollama")).toEqual(["ollama"]);
    expect(recordingProviders(["ollama"], null)).toEqual(["ollama"]);
  });
});

import { refusedForSessions, tagUseLine } from "../src/settings/tags";

describe("tags texts", () => {
  it.each([
    [1, "x", "1 session · prompt"],
    [3, "", "3 sessions · no prompt"],
    [0, null, "0 sessions · no prompt"],
    [2, "  ", "2 sessions · no prompt"],
  ])("%s uses with prompt %j read %j", (n, prompt, text) => expect(tagUseLine(n, prompt)).toBe(text));
  it.each([
    ["Tag is used by 3 Sessions", true],
    ["tag in use: session tamsu-1", true],
    ["disk full", false],
  ])("refusal %j asks to detach: %s", (text, yes) => expect(refusedForSessions(text)).toBe(yes));
});

import { clearedSentence, plural, progressPercent } from "../src/stores/storageJob";

describe("storage sentences", () => {
  it.each([
    [1, 1536, "Cleared audio from 1 session — freed 1.5 KB. Transcripts, summaries and notes were kept."],
    [2, 0, "Cleared audio from 2 sessions — freed 0 B. Transcripts, summaries and notes were kept."],
    [0, 5 * 1024 * 1024, "Cleared audio from 0 sessions — freed 5.0 MB. Transcripts, summaries and notes were kept."],
  ])("%s cleared, %s bytes", (n, bytes, text) => expect(clearedSentence(n, bytes)).toBe(text));
  it("counts recordings with their plural", () => {
    expect(plural(0, "recording")).toBe("0 recordings");
    expect(plural(1, "recording")).toBe("1 recording");
  });
  it.each([
    [{ done: 0, total: 0, current: "" }, 0],
    [{ done: 1, total: 3, current: "a" }, 33],
    [{ done: 3, total: 3, current: "a" }, 100],
  ])("progress %o fills %s%%", (p, pct) => expect(progressPercent(p)).toBe(pct));
});

import { rematchSentence, sortVoiceprints, storedEmail } from "../src/settings/voiceprints";

describe("voiceprints", () => {
  const row = (display_name: string) => ({ id: display_name, display_name, email: null, session_count: 0, sample_count: 1 });
  it("sorts ignoring case and accents", () =>
    expect(sortVoiceprints(["zoe", "Émile", "bob", "Alice", "eve", "Ángel"].map(row)).map((r) => r.display_name)).toEqual([
      "Alice",
      "Ángel",
      "bob",
      "Émile",
      "eve",
      "zoe",
    ]));
  it.each([
    [1, 1, "Scanned 1 session, labelled 1 new speaker."],
    [0, 0, "Scanned 0 sessions, labelled 0 new speakers."],
    [3, 2, "Scanned 3 sessions, labelled 2 new speakers."],
  ])("rematch %s/%s", (s, m, text) => expect(rematchSentence(s, m)).toBe(text));
  it.each([
    ["   ", null],
    [" a@b.c ", "a@b.c"],
  ])("e-mail %j stored as %j", (typed, stored) => expect(storedEmail(typed)).toBe(stored));
});

import { updateMessage } from "../src/settings/about";

describe("update message", () => {
  const answer = { update_available: true, latest: "2.0.0", current: "1.3.0", url: "https://dl.invalid/x", notes: "Notes." };
  it.each([
    [answer, "Version 2.0.0 is available", "You are on 1.3.0. Download the new version from https://dl.invalid/x.\n\nNotes."],
    [{ ...answer, url: null, notes: "" }, "Version 2.0.0 is available", "You are on 1.3.0. Download the new version from https://tamsu.invalid/."],
    [{ ...answer, notes: null }, "Version 2.0.0 is available", "You are on 1.3.0. Download the new version from https://dl.invalid/x."],
    [{ ...answer, update_available: false }, "Tamsu is up to date", "You are on 1.3.0, the newest release."],
  ])("%o", (u, title, body) => expect(updateMessage(u)).toEqual({ title, body }));
});

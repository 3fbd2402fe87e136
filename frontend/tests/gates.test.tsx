import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PassphraseInput } from "../src/components/PassphraseInput";
import { loadEstimator } from "../src/components/passwordStrength";
import { VaultSettings } from "../src/settings/VaultSettings";
import { ConsentScreen } from "../src/views/gates/ConsentScreen";
import {
  changePassphraseError,
  addPassphraseError,
  passphraseVerdict,
  profileMove,
  resetConfirmed,
  stepHeading,
  strengthBars,
  unlockErrorText,
} from "../src/views/gates/gateRules";
import { ProviderStep } from "../src/views/gates/ProviderStep";
import { TranscriptionStep } from "../src/views/gates/TranscriptionStep";
import { SetupWizard } from "../src/views/gates/SetupWizard";
import { TermsScreen } from "../src/views/gates/TermsScreen";
import { UnlockScreen } from "../src/views/gates/UnlockScreen";
import { installTransport } from "../src/api/bridge";
import { domHost } from "./domHost";
import { typeInto as type } from "./reactHost";

const t = domHost();
const render = t.render;
afterEach(() => vi.useRealTimers());
const flush = () => act(async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0)); });
const $ = <T extends Element = HTMLElement>(s: string) => t.host().querySelector(s) as T;
const $$ = (s: string) => [...t.host().querySelectorAll(s)] as HTMLElement[];
const button = (text: string) => $$("button").find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const click = (el: Element | undefined) => act(() => (el as HTMLElement).click());
const failWith = (message: string) => () => {
  throw { kind: "config", code: null, message, friendly: null };
};
/** A fake shell whose answers may throw: the thrown value is the command's error. */
function shell(answers: Record<string, (a: any) => unknown>) {
  const calls: Array<{ name: string; args: any }> = [];
  installTransport({
    label: "main",
    async post(name, body) {
      const args = typeof body === "string" ? JSON.parse(body) : body;
      calls.push({ name, args });
      const json = (v: unknown, status = 200) => new Response(JSON.stringify(v ?? null), { status, headers: { "Content-Type": "application/json" } });
      if (name === "plugin:event|listen") return json(1);
      const answer = answers[name];
      if (!answer) return json(`${name} is not available in this build yet`, 400);
      try {
        return json(await answer(args));
      } catch (e) {
        return json(e, 400);
      }
    },
    startEvents() {},
  });
  return calls;
}

describe("gate rules", () => {
  it("numbers the steps, one of one when reconfiguring", () => {
    const table: Array<[Parameters<typeof stepHeading>[0], "first-run" | "reconfigure", string | null]> = [
      ["loading", "first-run", null],
      ["welcome", "first-run", "1/6 Welcome"],
      ["intro", "first-run", "2/6 About you"],
      ["finalizing-vault", "first-run", "3/6 Vault"],
      ["ai-provider", "first-run", "4/6 AI provider"],
      ["model", "first-run", "6/6 Transcription"],
      ["microphone", "reconfigure", "1/1 Microphone"],
    ];
    for (const [step, mode, want] of table) {
      const h = stepHeading(step, mode);
      expect(h ? `${h.n}/${h.total} ${h.label}` : null).toBe(want);
    }
  });

  it("fills the strength bars up to the score", () => {
    expect(strengthBars(0).filter((c) => c !== "var(--line)")).toHaveLength(0);
    expect(strengthBars(2)).toEqual(["var(--gold-hover)", "var(--gold-hover)", "var(--line)", "var(--line)"]);
    expect(strengthBars(4).every((c) => c === "var(--gold-text)")).toBe(true);
  });

  it("submits a passphrase only when long, strong and confirmed", () => {
    const long = "x".repeat(30);
    expect(passphraseVerdict(long, long, 2, 22, false).canSubmit).toBe(false);
    expect(passphraseVerdict(long, long.slice(1) + "y", 4, 22, false).canSubmit).toBe(false);
    expect(passphraseVerdict(long, long, 3, 22, true).canSubmit).toBe(false);
    expect(passphraseVerdict("x".repeat(21), "x".repeat(21), 4, 22, false).canSubmit).toBe(false);
    expect(passphraseVerdict("x".repeat(22), "x".repeat(22), 3, 22, false).canSubmit).toBe(true);
    expect(passphraseVerdict("", "", 0, 22, false).matching).toBe(false);
  });

  it("checks the change form in order and the add form", () => {
    const p21 = "a".repeat(21);
    const p22 = "b".repeat(22);
    const table: Array<[string, string, string, string | null]> = [
      [p22, p21, p21, "New passphrase must be at least 22 characters."],
      [p22, p22 + "c", p22, "New passphrase + confirmation don't match."],
      [p22, p22, p22, "New passphrase must differ from the current one."],
      ["old", p22, p22, null],
    ];
    for (const [cur, next, conf, want] of table) expect(changePassphraseError(cur, next, conf)).toBe(want);
    expect(addPassphraseError(p21, p21)).toBe("Passphrase must be at least 22 characters.");
    expect(addPassphraseError(p22, p22 + "x")).toBe("Passphrase + confirmation don't match.");
    expect(addPassphraseError(p22, p22)).toBeNull();
  });

  it("calls only the vault's authentication failure a wrong passphrase", () => {
    const table: Array<[unknown, string]> = [
      [{ message: "config: vault: authentication failed — wrong passphrase or corrupted vault" }, "Wrong passphrase. Try again."],
      [{ message: "config: vault file is damaged" }, "config: vault file is damaged"],
      [{ message: "x config: vault: authentication failed" }, "x config: vault: authentication failed"],
      [{ message: "m", friendly: "The vault is unreadable.", code: "E7" }, "The vault is unreadable. (E7)"],
      ["no vault", "no vault"],
    ];
    for (const [e, want] of table) expect(unlockErrorText(e)).toBe(want);
  });

  it("accepts only RESET as typed", () => {
    expect([resetConfirmed("RESET"), resetConfirmed("reset"), resetConfirmed("RESET "), resetConfirmed("")]).toEqual([true, false, false, false]);
  });

  it("moves to an empty or missing folder, switches to another, stays in the current one", () => {
    expect(profileMove({ is_current: true, empty: false })).toBe("stay");
    expect(profileMove({ is_current: false, empty: true })).toBe("move");
    expect(profileMove({ is_current: false, empty: false })).toBe("switch");
  });

  it("rates with English words and keyboard graphs", async () => {
    const estimateStrength = await loadEstimator();
    const weak = estimateStrength("password123");
    expect(weak.score).toBeLessThan(2);
    expect(weak.warning).toBeTruthy();
    expect(estimateStrength("qwertyuiopasdfghjkl").score).toBeLessThan(3);
    expect(estimateStrength("violet-harbour-57-Quokka-tangent").score).toBe(4);
  });
});

describe("terms and consent", () => {
  it("keeps the box across tabs; a failure shows its message; unchecking disables", async () => {
    shell({ accept_eula: failWith("config: cannot write consent") });
    const accepted = vi.fn();
    render(<TermsScreen onAccepted={accepted} />);
    expect(button("Check the box to continue")!.disabled).toBe(true);
    click($("input[type=checkbox]"));
    click(button("Privacy Policy"));
    expect($<HTMLInputElement>("input[type=checkbox]").checked).toBe(true);
    expect($(".doc-tab.is-on").textContent).toBe("Privacy Policy");
    click(button("I agree — continue"));
    await flush();
    expect($(".gate__error").textContent).toBe("config: cannot write consent");
    expect(accepted).not.toHaveBeenCalled();
    click($("input[type=checkbox]"));
    expect(button("Check the box to continue")!.disabled).toBe(true);
  });

  it("needs all four items", async () => {
    const calls = shell({ accept_consent: () => null });
    const accepted = vi.fn();
    render(<ConsentScreen onAccepted={accepted} />);
    const boxes = $$("input[type=checkbox]");
    expect(boxes).toHaveLength(4);
    boxes.slice(0, 3).forEach((b) => click(b));
    expect(button("Check every item to continue")!.disabled).toBe(true);
    click(boxes[3]);
    click(button("I acknowledge — continue"));
    await flush();
    expect(calls.map((c) => c.name)).toContain("accept_consent");
    expect(accepted).toHaveBeenCalledOnce();
  });
});

describe("unlock screen", () => {
  it("empties the field on any failure and words it by the error", async () => {
    let message = "config: vault: authentication failed — wrong passphrase or corrupted vault";
    const calls = shell({ build_info: failWith("no build"), unlock_vault: () => failWith(message)() });
    render(<UnlockScreen onUnlocked={() => undefined} />);
    const field = $<HTMLInputElement>("#unlock-pass");
    act(() => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(calls.filter((c) => c.name === "unlock_vault")).toHaveLength(0);
    type(field, " typed as is ");
    click(button("Unlock"));
    await flush();
    expect(calls.find((c) => c.name === "unlock_vault")!.args).toEqual({ passphrase: " typed as is " });
    expect($(".gate__error").textContent).toBe("Wrong passphrase. Try again.");
    expect(field.value).toBe("");
    message = "io: read keys.vault.json: not a vault file";
    type(field, "again");
    click(button("Unlock"));
    await flush();
    expect($(".gate__error").textContent).toBe(message);
    expect(field.value).toBe("");
    expect($(".unlock__build")).toBeNull();
  });

  it("resets only for RESET and then calls back", async () => {
    const calls = shell({ build_info: () => ({ version: "1.3.0", sha: "abc123", tagged: false }), reset_vault: () => null });
    const done = vi.fn();
    render(<UnlockScreen onUnlocked={done} />);
    await flush();
    expect($(".unlock__build").textContent).toBe("build abc123");
    click(button("Forgot passphrase?"));
    const word = $<HTMLInputElement>(".vault-reset input[type=text]");
    for (const t of ["reset", "RESET "]) {
      type(word, t);
      expect(button("Reset vault and start over")!.disabled).toBe(true);
    }
    type(word, "RESET");
    click(button("Reset vault and start over"));
    await flush();
    expect(calls.map((c) => c.name)).toContain("reset_vault");
    expect(done).toHaveBeenCalledOnce();
    expect($(".vault-reset")).toBeNull();
  });
});

describe("passphrase input", () => {
  it("shows the count, the rating and the mismatch; submits a strong confirmed passphrase", async () => {
    const submit = vi.fn();
    render(<PassphraseInput minLength={22} onSubmit={submit} busy={false} submitLabel="Create vault" />);
    await act(async () => void (await loadEstimator()));
    await flush();
    expect($(".pass-input__count--short").textContent).toBe("0 / 22 chars");
    const [pass, conf] = $$("input.pass-input__field") as HTMLInputElement[];
    type(pass, "password");
    expect($(".pass-input__label-score").textContent).toBe("very weak");
    expect($(".pass-input__count").textContent).toBe("8 / 22 chars");
    const strong = "violet-harbour-57-Quokka-tangent";
    type(pass, strong);
    type(conf, strong + "x");
    expect($$(".pass-input__warning").map((e) => e.textContent)).toContain("Passphrases don't match");
    expect(button("Create vault")!.disabled).toBe(true);
    type(conf, strong);
    expect($$(".pass-meter__bar").filter((b) => b.style.background !== "var(--line)")).toHaveLength(4);
    click(button("Create vault"));
    expect(submit).toHaveBeenCalledWith(strong);
  });
});

describe("vault settings", () => {
  it("refuses a short or unchanged passphrase without a command", async () => {
    const calls = shell({ vault_kind: () => "passphrase", change_vault_passphrase: () => null });
    render(<VaultSettings onLock={() => undefined} />);
    await flush();
    click(button("Change passphrase…"));
    const [cur, next, conf] = $$("input[type=password]") as HTMLInputElement[];
    const p21 = "q".repeat(21);
    type(cur, "current-passphrase-long-enough");
    type(next, p21);
    type(conf, p21);
    click(button("Save new passphrase"));
    expect($(".vault-settings__error").textContent).toBe("New passphrase must be at least 22 characters.");
    type(next, "current-passphrase-long-enough");
    type(conf, "current-passphrase-long-enough");
    click(button("Save new passphrase"));
    expect($(".vault-settings__error").textContent).toBe("New passphrase must differ from the current one.");
    expect(calls.filter((c) => c.name === "change_vault_passphrase")).toHaveLength(0);
  });

  it("shows passphrase mode when the kind is unknown", async () => {
    shell({ vault_kind: failWith("vault locked") });
    render(<VaultSettings onLock={() => undefined} />);
    await flush();
    expect($(".vault-settings").dataset.kind).toBe("passphrase");
    expect(button("Lock vault now")).toBeDefined();
  });

  it("adds a passphrase, switching the shown mode from the answer; the success text goes after 4 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    const calls = shell({ vault_kind: () => "machine", switch_vault_mode: () => "passphrase" });
    render(<VaultSettings onLock={() => undefined} />);
    await settle();
    click(button("Add a passphrase…"));
    const [next, conf] = $$("input[type=password]") as HTMLInputElement[];
    const pass = "a perfectly long passphrase";
    type(next, pass);
    type(conf, pass);
    click(button("Add passphrase"));
    await settle();
    expect(calls.find((c) => c.name === "switch_vault_mode")!.args).toEqual({ newPassphrase: pass });
    expect($(".vault-settings").dataset.kind).toBe("passphrase");
    expect($(".vault-settings__ok").textContent).toBe("✓ Passphrase added — Tamsu will ask for it on next launch.");
    await act(async () => void (await vi.advanceTimersByTimeAsync(3900)));
    expect($(".vault-settings__ok")).not.toBeNull();
    click(button("Change passphrase…"));
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect($(".vault-settings__ok")).toBeNull();
  });
});

describe("wizard", () => {
  const boot = { has_bootstrap: false, profile_dir: null, platform_default: "/home/u/.local/share/tamsu", env_override: null };
  // A first run that resumes at the vault step (the bootstrap record names this profile).
  const resumedAtVault = {
    bootstrap_status: () => ({ ...boot, has_bootstrap: true, profile_dir: "/p" }),
    env_profile_dir: () => null,
    probe_profile_dir: () => ({ is_current: true, has_profile: true, empty: false }),
    vault_status: () => ({ vault_exists: false, unlocked: false }),
  };

  it("moves an unchosen profile to an empty custom folder after saving the choices", async () => {
    const calls = shell({
      bootstrap_status: () => boot,
      env_profile_dir: () => null,
      read_settings: () => ({ keep: 1 }),
      write_settings: () => null,
      probe_profile_dir: () => ({ is_current: false, empty: true, has_profile: false }),
      move_profile: () => null,
      "plugin:dialog|open": () => "/mnt/sync/tamsu",
    });
    render(<SetupWizard mode="first-run" onComplete={() => undefined} />);
    await flush();
    click(button("Get started"));
    type($(".wizard-step__name"), "   ");
    click($$("input[type=radio]")[1]);
    click(button("Browse…"));
    await flush();
    click(button("Continue"));
    await flush();
    const names = calls.map((c) => c.name).filter((n) => !n.startsWith("plugin:"));
    expect(names.slice(-4)).toEqual(["probe_profile_dir", "read_settings", "write_settings", "move_profile"]);
    expect(calls.find((c) => c.name === "write_settings")!.args.settings).toEqual({ keep: 1, user_display_name: null, auto_update_check: true });
    expect(calls.find((c) => c.name === "move_profile")!.args).toEqual({ newPath: "/mnt/sync/tamsu" });
    expect(names).not.toContain("bootstrap_set");
  });

  it("resumes at the vault step when the bootstrap record names this profile", async () => {
    shell({
      bootstrap_status: () => ({ ...boot, has_bootstrap: true, profile_dir: "/mnt/sync/tamsu" }),
      env_profile_dir: () => null,
      probe_profile_dir: () => ({ is_current: true, has_profile: true, empty: false }),
      vault_status: () => ({ vault_exists: false, unlocked: false }),
    });
    render(<SetupWizard mode="first-run" onComplete={() => undefined} />);
    await flush();
    expect($(".wizard-step").dataset.step).toBe("vault");
    expect($("[aria-label='Setup progress']").textContent).toBe("Step 3 / 6 — Vault");
  });

  it("ends at intro when a vault exists; the override path is fixed", async () => {
    const done = vi.fn();
    const calls = shell({
      bootstrap_status: () => boot,
      env_profile_dir: () => "/srv/meetings",
      probe_profile_dir: () => ({ is_current: true, has_profile: true, empty: false }),
      bootstrap_set: () => null,
      read_settings: () => ({}),
      write_settings: () => null,
      vault_status: () => ({ vault_exists: true, unlocked: false }),
    });
    render(<SetupWizard mode="first-run" onComplete={done} />);
    await flush();
    click(button("Get started"));
    expect($$("input[type=radio]")).toHaveLength(0);
    click(button("Continue"));
    await flush();
    expect(calls.find((c) => c.name === "bootstrap_set")!.args).toEqual({ profileDir: "/srv/meetings" });
    expect(done).toHaveBeenCalledOnce();
  });

  it("the passphrase form says its rules once and has one Back, which returns to the two choices", async () => {
    shell(resumedAtVault);
    render(<SetupWizard mode="first-run" onComplete={() => undefined} />);
    await flush();
    expect($$("button").filter((b) => b.textContent === "← Back")).toHaveLength(1); // the wizard's own
    click($("[data-kind=passphrase]"));
    const step = $(".wizard-step").textContent!;
    expect(step.match(/22 characters/g)).toHaveLength(1);
    expect(step.match(/no recovery/g)).toHaveLength(1);
    const backs = $$("button").filter((b) => b.textContent === "← Back");
    expect(backs).toHaveLength(1);
    click(backs[0]);
    expect($(".wizard-step").dataset.step).toBe("vault");
    expect($$(".vault-card")).toHaveLength(2);
    click($$("button").find((b) => b.textContent === "← Back")!);
    expect($(".wizard-step").dataset.step).toBe("intro");
  });

  it("treats an existing vault at creation as done, other failures return to the choice", async () => {
    let failure = "config: could not seal";
    const done = vi.fn();
    shell({
      ...resumedAtVault,
      init_vault_machine_mode: () => failWith(failure)(),
    });
    render(<SetupWizard mode="first-run" onComplete={done} />);
    await flush();
    click($("[data-kind=machine]"));
    await flush();
    expect($(".wizard-step").dataset.step).toBe("vault");
    expect($(".gate__error").textContent).toBe(failure);
    failure = "config: vault already exists";
    click($("[data-kind=machine]"));
    await flush();
    expect(done).toHaveBeenCalledOnce();
  });

  it("ends on the model list; Start using Tamsu completes", async () => {
    const done = vi.fn();
    shell({
      ...resumedAtVault,
      init_vault_machine_mode: () => null,
      list_providers: () => [],
      read_settings: () => ({}),
      write_settings: () => null,
      list_audio_sources: () => [],
      asr_model_available: () => true,
      list_asr_models: () => [
        { id: "p", engine: "parakeet", display: "Parakeet", installed: true, active: true, bundled_floor: false, profile_copy: true, multilingual: false, bytes: 0, license: "CC-BY-4.0" },
        { id: "tiny", engine: "whisper", display: "Tiny", installed: false, active: false, bundled_floor: false, profile_copy: false, multilingual: false, bytes: 0, license: "MIT" },
      ],
    });
    render(<SetupWizard mode="first-run" onComplete={done} />);
    await flush();
    click($("[data-kind=machine]"));
    await flush();
    click(button("Skip — I’ll use copy-paste"));
    await flush();
    click(button("Continue"));
    await flush();
    expect($("[aria-label='Setup progress']").textContent).toBe("Step 6 / 6 — Transcription");
    expect($("[data-model=p]").textContent).toContain("● Active");
    expect($("[data-model=p]").className).toContain("model-row--active");
    expect($(".wizard-step .surface > .meta").textContent).toContain("The highlighted model is ready to use");
    expect(button("Download")).toBeDefined();
    expect(done).not.toHaveBeenCalled();
    click(button("Start using Tamsu"));
    expect(done).toHaveBeenCalledOnce();
  });

  it("a provider chosen before the first listing arrives is still added and shows its card", async () => {
    let release: (v: unknown) => void = () => undefined;
    const listings = [new Promise((r) => (release = r)), Promise.resolve([{ name: "openai", has_key: false, model: null, base_url: null }])];
    const calls = shell({
      list_providers: () => listings.shift() ?? [],
      read_settings: () => ({}),
      write_settings: () => null,
      set_provider: () => null,
      provider_status: () => ({}),
    });
    render(<ProviderStep onNext={() => undefined} onError={() => undefined} />);
    await flush();
    click($("[data-provider=openai]"));
    await flush();
    release([]);
    await flush();
    expect(calls.filter((c) => c.name === "set_provider").map((c) => c.args.provider)).toEqual(["openai"]);
    expect($(".wizard-step__card [data-provider=openai]")).not.toBeNull();
    expect($(".gate__error")).toBeNull();
  });

  it("the model step points at no highlighted model while none is installed", async () => {
    shell({ asr_model_available: () => false, list_asr_models: () => [] });
    render(<TranscriptionStep onDone={() => undefined} />);
    await flush();
    const intro = $(".surface > .meta").textContent!;
    expect(intro).toContain("No model is installed yet: download one below");
    expect(intro).not.toContain("highlighted");
    expect(intro).toContain("Settings\u00a0→\u00a0Providers.");
  });

  it("reconfigure picks the machine default mic and saves the choice", async () => {
    const done = vi.fn();
    const calls = shell({
      bootstrap_status: () => boot,
      env_profile_dir: () => null,
      machine_settings: () => ({ machine: "m1", settings: { default_mic_source_id: 7, other: true } }),
      list_audio_sources: () => [
        { id: 3, kind: "mic", node_name: "a", description: "Mic A" },
        { id: 5, kind: "monitor", node_name: "m", description: "Monitor" },
        { id: 7, kind: "mic", node_name: "b", description: "Mic B" },
      ],
      update_machine_settings: () => null,
    });
    render(<SetupWizard mode="reconfigure" onComplete={done} onCancel={() => undefined} />);
    await flush();
    expect($("[aria-label='Setup progress']").textContent).toBe("Step 1 / 1 — Microphone");
    expect(button("← Back")).toBeUndefined();
    expect($$("option").map((o) => o.textContent)).toEqual(["Mic A", "Mic B"]);
    expect($<HTMLSelectElement>("select").value).toBe("7");
    click(button("Use this microphone"));
    await flush();
    expect(calls.find((c) => c.name === "update_machine_settings")!.args.settings).toEqual({ default_mic_source_id: 7, other: true, default_mic_key: null });
    expect(done).toHaveBeenCalledOnce();
  });
});

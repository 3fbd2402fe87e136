// The rules of the start-up gates that the screens share: step order, passphrase checks, error texts.
import { errorText, messageOf } from "../../api/format";

export type WizardMode = "first-run" | "reconfigure";
export type StepId = "loading" | "welcome" | "intro" | "vault" | "finalizing-vault" | "ai-provider" | "microphone" | "model";

const STEPS: Record<StepId, { label: string; n: number } | null> = {
  loading: null,
  welcome: { label: "Welcome", n: 1 },
  intro: { label: "About you", n: 2 },
  vault: { label: "Vault", n: 3 },
  "finalizing-vault": { label: "Vault", n: 3 },
  "ai-provider": { label: "AI provider", n: 4 },
  microphone: { label: "Microphone", n: 5 },
  model: { label: "Transcription", n: 6 },
};

/** The progress heading's numbers and label; reconfigure always counts one step of one. */
export function stepHeading(step: StepId, mode: WizardMode): { n: number; total: number; label: string } | null {
  const s = STEPS[step];
  if (!s) return null;
  return mode === "reconfigure" ? { n: 1, total: 1, label: s.label } : { n: s.n, total: 6, label: s.label };
}

export const PASSPHRASE_MIN = 22;

export const STRENGTH_LABELS = ["very weak", "weak", "fair", "strong", "very strong"] as const;
export const STRENGTH_COLORS = ["var(--danger)", "var(--gold-text)", "var(--gold-hover)", "var(--gold)", "var(--gold-text)"] as const;
/** The label's colour under the bars: the score's own where it reads as text. The two bright golds are
 * fills that read at 1.5 and 1.9 to 1 on the light surface, so those labels take the gold text colour
 * and the bars beside them keep the hue. */
export const STRENGTH_TEXT_COLORS = ["var(--danger)", "var(--gold-text)", "var(--gold-text)", "var(--gold-text)", "var(--gold-text)"] as const;

/** The four bars' fills for a score: the first `score` bars take its colour. */
export function strengthBars(score: number): string[] {
  return [0, 1, 2, 3].map((i) => (i < score ? STRENGTH_COLORS[score] : "var(--line)"));
}

export interface PassphraseVerdict {
  longEnough: boolean;
  strongEnough: boolean;
  matching: boolean;
  canSubmit: boolean;
}

export function passphraseVerdict(pass: string, confirm: string, score: number, min: number, busy: boolean): PassphraseVerdict {
  const longEnough = pass.length >= min;
  const strongEnough = score >= 3;
  const matching = confirm !== "" && confirm === pass;
  return { longEnough, strongEnough, matching, canSubmit: longEnough && strongEnough && matching && !busy };
}

/** The add form's own refusal, or null when the command may be sent. */
export function addPassphraseError(pass: string, confirm: string): string | null {
  if (pass.length < PASSPHRASE_MIN) return `Passphrase must be at least ${PASSPHRASE_MIN} characters.`;
  if (pass !== confirm) return "Passphrase + confirmation don't match.";
  return null;
}

/** The change form's own refusal, checked in this order, or null when the command may be sent. */
export function changePassphraseError(current: string, next: string, confirm: string): string | null {
  if (next.length < PASSPHRASE_MIN) return `New passphrase must be at least ${PASSPHRASE_MIN} characters.`;
  if (next !== confirm) return "New passphrase + confirmation don't match.";
  if (next === current) return "New passphrase must differ from the current one.";
  return null;
}

/** A failure's own message (the terms, consent and reset screens show it as is). */
export const failureMessage = messageOf;

const AUTH_FAILED = "config: vault: authentication failed";

/** What the unlock screen says: only the vault's authentication failure is a wrong passphrase. */
export function unlockErrorText(e: unknown): string {
  const message = e && typeof e === "object" && "message" in e ? e.message : undefined;
  if (typeof message === "string" && message.startsWith(AUTH_FAILED)) return "Wrong passphrase. Try again.";
  return errorText(e);
}

/** The reset dialog's typed word: exactly "RESET". */
export const resetConfirmed = (typed: string) => typed === "RESET";

/** A wizard creation failure that means a vault is already there: the wizard is done. */
export const vaultAlreadyExists = (text: string) => text.includes("vault already exists");

/** Where "Continue" on the intro step takes the profile: stay, or restart in the chosen folder. */
export function profileMove(probe: { is_current?: boolean; empty?: boolean }): "stay" | "move" | "switch" {
  if (probe.is_current) return "stay";
  return probe.empty ? "move" : "switch";
}

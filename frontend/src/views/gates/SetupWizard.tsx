// The set-up wizard: name and data folder, vault, AI provider, microphone and model (first run),
// or only the microphone (reconfigure from Settings).
import { useEffect, useRef, useState } from "react";
import { api, envProfileDir } from "../../api/client";
import { errorText } from "../../api/format";
import "../../styles/gates.css";
import { stepHeading, vaultAlreadyExists, type StepId, type WizardMode } from "./gateRules";
import { AboutYouStep, type BootstrapStatus } from "./AboutYouStep";
import { MicrophoneStep } from "./MicrophoneStep";
import { ProviderStep } from "./ProviderStep";
import { TranscriptionStep } from "./TranscriptionStep";
import { VaultChoiceStep } from "./VaultChoiceStep";
import { WelcomeStep } from "./WelcomeStep";
import { ignoreBackgroundFailure } from "../../api/failures";
import { firstStop, landFocus } from "../../components/focusLanding";

export interface SetupWizardProps {
  mode: WizardMode;
  onComplete: () => void;
  onCancel?: () => void;
}

/** Where a first run starts: a bootstrap record naming this profile resumes at the vault (after a move). */
async function firstRunStart(boot: BootstrapStatus): Promise<"welcome" | "vault" | "done"> {
  if (!boot.has_bootstrap || !boot.profile_dir) return "welcome";
  const probe = await api.probeProfileDir(boot.profile_dir);
  if (!probe?.is_current) return "welcome";
  const vault = await api.vaultStatus();
  return vault?.vault_exists ? "done" : "vault";
}

export function SetupWizard({ mode, onComplete, onCancel }: SetupWizardProps) {
  const [step, setStep] = useState<StepId>("loading");
  const [history, setHistory] = useState<StepId[]>([]);
  const [boot, setBoot] = useState<BootstrapStatus | null>(null);
  const [envDir, setEnvDir] = useState<string | null>(null);
  const [defaultMic, setDefaultMic] = useState<number | null>(null);
  const [mic, setMic] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [vaultForm, setVaultForm] = useState(false);
  // A step replaces the control that moved on to it: the focus goes to the new step's first control.
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => landFocus(() => firstStop(root.current?.querySelector<HTMLElement>(":scope > section"))), [step, vaultForm]);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const [b, env] = await Promise.all([api.bootstrapStatus(), envProfileDir()]);
        if (!live) return;
        setBoot(b);
        setEnvDir(typeof env === "string" && env !== "" ? env : null);
        if (mode === "reconfigure") {
          // Without this machine's default the step preselects the first microphone.
          void ignoreBackgroundFailure(
            api
              .machineSettings()
              .then((m) => {
                const id = m?.settings?.default_mic_source_id;
                if (live && typeof id === "number") setDefaultMic(id);
              }),
          );
          setStep("microphone");
          return;
        }
        const start = await firstRunStart(b);
        if (!live) return;
        if (start === "done") onComplete();
        else if (start === "vault") {
          setHistory(["welcome", "intro"]);
          setStep("vault");
        } else setStep("welcome");
      } catch (e) {
        if (live) setError(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [mode]);

  const forward = (next: StepId) => {
    setHistory((h) => [...h, step]);
    setError(null);
    setStep(next);
  };
  const back = () => {
    setVaultForm(false);
    setHistory((h) => {
      const prev = h[h.length - 1];
      if (prev) setStep(prev);
      return h.slice(0, -1);
    });
    setError(null);
  };
  const fail = (e: unknown) => setError(errorText(e));

  const loading = step === "loading" || (mode === "first-run" && !boot);
  if (loading)
    return (
      <div className="hero wizard-step gate gate--welcome" data-mode={mode} ref={root}>
        <p className="meta">Loading…</p>
        {error && <p className="gate__error">{error}</p>}
      </div>
    );

  const heading = stepHeading(step, mode);
  return (
    <div className="hero wizard-step gate gate--welcome" data-mode={mode} data-step={step} ref={root}>
      <div className="wizard-step__head">
        <span className="wizard-step__logo" />
        {heading && (
          <div className="wizard-step__progress" aria-label="Setup progress">
            <span className="dim">
              Step {heading.n} / {heading.total}
            </span>{" "}
            <span className="dim">—</span> {heading.label}
          </div>
        )}
        {history.length > 0 && step !== "finalizing-vault" && !(step === "vault" && vaultForm) && (
          <button className="btn" title="Go back to the previous step." onClick={back}>
            ← Back
          </button>
        )}
        {step === "ai-provider" && mode === "first-run" && (
          <button className="btn" title="Skip the remaining setup. Configure later in Settings." onClick={onComplete}>
            Skip →
          </button>
        )}
        {mode === "reconfigure" && (
          <button className="btn" title="Close the wizard and return to Settings." onClick={() => onCancel?.()}>
            ← Settings
          </button>
        )}
      </div>
      {step === "welcome" && <WelcomeStep onStart={() => forward("intro")} />}
      {step === "intro" && boot && (
        <AboutYouStep boot={boot} envDir={envDir} onError={fail} onClearError={() => setError(null)} onVaultExists={onComplete} onNext={() => forward("vault")} />
      )}
      {(step === "vault" || step === "finalizing-vault") && (
        <VaultChoiceStep
          creating={step === "finalizing-vault"}
          passphrase={vaultForm}
          onPassphrase={setVaultForm}
          onCreate={async (create) => {
            forward("finalizing-vault");
            try {
              await create();
              setStep("ai-provider");
            } catch (e) {
              const text = errorText(e);
              if (vaultAlreadyExists(text)) return onComplete();
              setError(text);
              setHistory((h) => h.slice(0, -1));
              setStep("vault");
            }
          }}
        />
      )}
      {step === "ai-provider" && <ProviderStep onNext={() => forward("microphone")} onError={fail} />}
      {step === "microphone" && (
        <MicrophoneStep
          mode={mode}
          remembered={mic}
          machineDefault={defaultMic}
          onRemember={setMic}
          onError={fail}
          onDone={() => (mode === "first-run" ? forward("model") : onComplete())}
        />
      )}
      {step === "model" && <TranscriptionStep onDone={onComplete} />}
      {error && <p className="gate__error">{error}</p>}
    </div>
  );
}

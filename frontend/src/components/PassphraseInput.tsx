// Choosing a new passphrase: strength meter, length count, confirmation; submits only a strong one.
import { useEffect, useMemo, useRef, useState } from "react";
import "../styles/gates.css";
import { passphraseVerdict, STRENGTH_LABELS, STRENGTH_TEXT_COLORS, strengthBars } from "../views/gates/gateRules";
import { type Estimator, loadEstimator } from "./passwordStrength";

export interface PassphraseInputProps {
  minLength: number;
  onSubmit: (passphrase: string) => void;
  busy: boolean;
  submitLabel?: string;
}

export function PassphraseInput({ minLength, onSubmit, busy, submitLabel = "Continue" }: PassphraseInputProps) {
  const [pass, setPass] = useState("");
  const [confirm, setConfirm] = useState("");
  const [show, setShow] = useState(false);
  const [estimator, setEstimator] = useState<Estimator | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // Until the word lists are in, a passphrase has no rating and cannot be submitted.
  const estimate = useMemo(() => (pass === "" || !estimator ? null : estimator(pass)), [pass, estimator]);
  const score = estimate?.score ?? 0;
  const v = passphraseVerdict(pass, confirm, score, minLength, busy);
  const type = show ? "text" : "password";

  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    let live = true;
    loadEstimator().then((e) => live && setEstimator(() => e), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="pass-input">
      <p className="meta">
        Tamsu encrypts your provider keys with a passphrase. You'll enter it on every launch. Minimum {minLength} characters and a strength score of at least
        "strong". Choose something you can remember — there is no recovery.
      </p>
      <label className="pass-input__label">
        Passphrase
        <input ref={field} className="pass-input__field" type={type} value={pass} disabled={busy} autoComplete="new-password" onChange={(e) => setPass(e.target.value)} />
      </label>
      {estimate ? (
        <div className="pass-input__rating" data-score={score}>
          <div className="pass-meter">
            {strengthBars(score).map((c, i) => (
              <span key={i} className="pass-meter__bar" style={{ background: c }} />
            ))}
          </div>
          <div className="pass-input__line">
            <span className="pass-input__label-score" style={{ color: STRENGTH_TEXT_COLORS[score] }}>
              {STRENGTH_LABELS[score]}
            </span>
            <span className={v.longEnough ? "pass-input__count" : "pass-input__count pass-input__count--short"}>
              {pass.length} / {minLength} chars
            </span>
          </div>
          {estimate.warning && <div className="pass-input__warning">{estimate.warning}</div>}
          {estimate.suggestions.length > 0 && <div className="pass-input__suggestion">{estimate.suggestions[0]}</div>}
        </div>
      ) : (
        <div className="pass-input__count pass-input__count--short">
          {pass.length} / {minLength} chars
        </div>
      )}
      <label className="pass-input__label">
        Confirm passphrase
        <input className="pass-input__field" type={type} value={confirm} disabled={busy} autoComplete="new-password" onChange={(e) => setConfirm(e.target.value)} />
      </label>
      {confirm !== "" && confirm !== pass && <div className="pass-input__warning">Passphrases don't match</div>}
      <label className="pass-input__show">
        <input type="checkbox" checked={show} onChange={(e) => setShow(e.target.checked)} /> Show passphrase
      </label>
      <button className="btn btn--primary" disabled={!v.canSubmit} onClick={() => v.canSubmit && onSubmit(pass)}>
        {submitLabel}
      </button>
    </div>
  );
}

// The first gate: the terms of service and the privacy policy, and the user's agreement.
import { useState } from "react";
import { api } from "../../api/client";
import { MarkdownView } from "../../components/MarkdownView";
import { onTabListKey } from "../../components/useMenuKeys";
import "../../styles/gates.css";
import { useSubmit } from "./useSubmit";
import { PRIVACY_POLICY, TERMS_DATE, TERMS_OF_SERVICE } from "./termsText";

const DOCS = [
  { key: "tos", label: "Terms of Service", text: TERMS_OF_SERVICE },
  { key: "privacy", label: "Privacy Policy", text: PRIVACY_POLICY },
] as const;

export function TermsScreen({ onAccepted }: { onAccepted: () => void }) {
  const [tab, setTab] = useState<"tos" | "privacy">("tos");
  const [agreed, setAgreed] = useState(false);
  const { busy: saving, error, run: accept } = useSubmit(() => api.acceptEula(), onAccepted);
  const doc = DOCS.find((d) => d.key === tab)!;


  return (
    <div className="gate gate--eula terms">
      <h1 className="h1">Terms &amp; Privacy</h1>
      <p className="meta">Please review and accept to use Tamsu. Last updated {TERMS_DATE}.</p>
      <div className="terms__tabs" role="tablist" aria-label="Documents" onKeyDown={(e) => onTabListKey(e, DOCS.map((d) => d.key), tab, setTab)}>
        {DOCS.map((d) => (
          <button key={d.key} role="tab" aria-selected={d.key === tab} tabIndex={d.key === tab ? 0 : -1} className={d.key === tab ? "doc-tab is-on" : "doc-tab"} disabled={saving} onClick={() => setTab(d.key)}>
            {d.label}
          </button>
        ))}
      </div>
      {/* A scrolling text the keyboard can reach and scroll. */}
      <div className="terms__doc" tabIndex={0} role="region" aria-label={doc.label}>
        <MarkdownView markdown={doc.text} mono />
      </div>
      <label className={agreed ? "terms__agree is-on" : "terms__agree"}>
        <input type="checkbox" checked={agreed} disabled={saving} onChange={(e) => setAgreed(e.target.checked)} /> I have read and agree to the Terms of Service and Privacy Policy.
      </label>
      {error && <p className="gate__error">{error}</p>}
      <button className="btn btn--primary btn--big gate__go" disabled={!agreed || saving} onClick={() => void accept()}>
        {saving ? "Saving…" : agreed ? "I agree — continue" : "Check the box to continue"}
      </button>
    </div>
  );
}

// The second gate: four statements about recording and voice identification, all acknowledged.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import "../../styles/gates.css";
import { useSubmit } from "./useSubmit";
import { firstStop, landFocus } from "../../components/focusLanding";

export interface ConsentItem {
  key: string;
  title: string;
  body: string;
}

export const CONSENT_ITEMS: ConsentItem[] = [
  {
    key: "laws",
    title: "Recording laws are my responsibility",
    body: "Recording-consent laws vary by country, state, and province — some require all parties to consent. I understand it is solely my responsibility to know and follow the laws that apply to me and the people I record.",
  },
  {
    key: "consent",
    title: "I will obtain the consent I need",
    body: "Before recording a meeting, I will get whatever permission the law and my participants require, and I accept full responsibility for any consequences of recording without proper consent.",
  },
  {
    key: "diarization",
    title: "I understand voice identification (diarization & voiceprints)",
    body: 'Tamsu can separate speakers and, if I enroll them, store voice embeddings ("voiceprints") to recognize people across meetings. Voiceprints are biometric data. I will only identify or enroll people I have permission to, and I understand diarization is automatic and can make mistakes.',
  },
  {
    key: "data",
    title: "I am responsible for the recordings and how they are used",
    body: "Recordings, transcripts, and summaries are stored where I configure (which may include cloud-synced folders that are NOT end-to-end encrypted). I am responsible for securing this data and for anything I do with it, including any AI summaries I share.",
  },
];

export function ConsentScreen({ onAccepted }: { onAccepted: () => void }) {
  const [checked, setChecked] = useState<Record<string, boolean>>({});
  const { busy: saving, error, run: accept } = useSubmit(() => api.acceptConsent(), onAccepted);
  const all = CONSENT_ITEMS.every((i) => checked[i.key]);
  // Reached from the terms' button, which is gone now: the first statement takes the focus.
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => landFocus(() => firstStop(root.current)), []);

  return (
    <div className="gate gate--consent consent" ref={root}>
      <h1 className="h1">Before you start</h1>
      <p className="meta">Tamsu records and transcribes meetings. Please read and acknowledge each item. All are required to use the app.</p>
      {CONSENT_ITEMS.map((i) => (
        <label key={i.key} className={checked[i.key] ? "consent__card is-on" : "consent__card"} data-key={i.key}>
          <input
            type="checkbox"
            checked={!!checked[i.key]}
            disabled={saving}
            onChange={(e) => setChecked((c) => ({ ...c, [i.key]: e.target.checked }))}
          />
          <span>
            <strong>{i.title}</strong>
            <span className="meta consent__body">{i.body}</span>
          </span>
        </label>
      ))}
      {error && <p className="gate__error">{error}</p>}
      <button className="btn btn--primary btn--big gate__go" disabled={!all || saving} onClick={() => void accept()}>
        {saving ? "Saving…" : all ? "I acknowledge — continue" : "Check every item to continue"}
      </button>
    </div>
  );
}

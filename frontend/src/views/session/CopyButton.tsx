import { useEffect, useRef, useState } from "react";
import { copyToClipboard } from "../../api/client";
import type { ProviderStatus } from "../../stores/providerStatus";
import { copiedLabel, copyPayload, type CopyKind } from "./summaryLogic";

export function CopyButton(p: { kind: CopyKind; text: string; label: string; provider: ProviderStatus | null; className?: string }) {
  const [shown, setShown] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const configured = !!p.provider?.configured;
  const flash = (text: string, ms: number) => {
    setShown(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(null), ms);
  };
  const copy = async () => {
    try {
      await copyToClipboard(copyPayload(p.kind, p.text, configured));
      flash(copiedLabel(p.text), 2500);
    } catch {
      flash("Copy failed", 4000);
    }
  };
  return (
    <button
      className={p.className ?? "btn btn--small"}
      disabled={p.text === ""}
      title={configured ? "Copy to clipboard" : "Copy with an AI prompt header (no summarizer configured — paste into ChatGPT, Claude, etc.)"}
      onClick={() => void copy()}
    >
      {shown ?? p.label}
    </button>
  );
}

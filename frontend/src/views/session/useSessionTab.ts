// The session view's tab: the user's choice or a focus request wins; otherwise the first tab is
// chosen once from what the meeting has (its speakers, summary and transcript) and the provider.
import { useEffect, useRef, useState } from "react";
import type { ProviderStatus } from "../../stores/providerStatus";
import { defaultSessionTab, type SessionTab } from "./sessionLogic";
import type { SessionDetail } from "./useSessionDetail";

export interface FocusRequest {
  tab?: SessionTab;
  query?: string | null;
  seekMs?: number | null;
}

export interface SessionTabState {
  tab: SessionTab;
  /** Shows TAB as the user's choice: no automatic choice follows. */
  choose: (tab: SessionTab) => void;
  focusQuery: string | null;
  focusSeekMs: number | null;
}

export function useSessionTab(
  sessionId: string,
  d: SessionDetail,
  side: { provider: ProviderStatus | null; providerFailed: boolean },
  focus: FocusRequest | null | undefined,
): SessionTabState {
  const [tab, setTab] = useState<SessionTab>("summary");
  const chosen = useRef(false);
  const autoDone = useRef(false);
  const [focusQuery, setFocusQuery] = useState<string | null>(null);
  const [focusSeekMs, setFocusSeekMs] = useState<number | null>(null);
  const { provider, providerFailed } = side;

  useEffect(() => {
    if (focus) {
      chosen.current = true;
      autoDone.current = true;
      if (focus.tab) setTab(focus.tab);
      setFocusQuery(focus.query ?? null);
      setFocusSeekMs(typeof focus.seekMs === "number" ? focus.seekMs : null);
    } else {
      setFocusQuery(null);
      setFocusSeekMs(null);
    }
  }, [focus]);

  useEffect(() => {
    if (autoDone.current || chosen.current) return;
    if (!d.view || !d.meta || d.speakers === null) return;
    if (providerFailed) {
      autoDone.current = true;
      return;
    }
    if (!provider) return;
    autoDone.current = true;
    const t = defaultSessionTab(d.speakers, d.summary, provider.state, d.view.transcript_md);
    if (t) setTab(t);
  }, [d.view, d.meta, d.speakers, d.summary, provider, providerFailed]);

  useEffect(() => {
    const onShow = (e: Event) => {
      if ((e as CustomEvent<{ sessionId?: string }>).detail?.sessionId === sessionId) {
        chosen.current = true;
        setTab("summary");
      }
    };
    window.addEventListener("tamsu:show-summary", onShow);
    return () => window.removeEventListener("tamsu:show-summary", onShow);
  }, [sessionId]);

  const choose = (t: SessionTab) => {
    chosen.current = true;
    setTab(t);
  };
  return { tab, choose, focusQuery, focusSeekMs };
}

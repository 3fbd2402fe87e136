// What the session view asks for beside the meeting itself: the provider status and the prompts
// (once per view) and whether the meeting has a chat thread (per session).
import { useEffect, useState } from "react";
import { api, summaryProviderStatus } from "../../api/client";
import { ignoreBackgroundFailure } from "../../api/failures";
import { failureCause } from "../../api/format";
import { showNotice } from "../../stores/notices";
import type { ProviderStatus } from "../../stores/providerStatus";
import type { Prompt } from "./SessionActionsMenu";

export interface SessionSideData {
  provider: ProviderStatus | null;
  /** The provider status could not be read: the first tab is not chosen from it. */
  providerFailed: boolean;
  prompts: Prompt[];
  hasChat: boolean;
  setHasChat: (has: boolean) => void;
}

export function useSessionSideData(sessionId: string): SessionSideData {
  const [provider, setProvider] = useState<ProviderStatus | null>(null);
  const [providerFailed, setProviderFailed] = useState(false);
  const [prompts, setPrompts] = useState<Prompt[]>([]);
  const [hasChat, setHasChat] = useState(false);

  useEffect(() => {
    let live = true;
    // An unknown status only leaves the first tab to be chosen without it (providerFailed).
    void ignoreBackgroundFailure(summaryProviderStatus(), null).then((s) => {
      if (!live) return;
      if (s) setProvider({ configured: s.state === "Configured", state: s.state, provider: s.provider ?? null, hint: s.hint ?? null });
      else setProviderFailed(true);
    });
    api
      .listPrompts()
      .then((l) => live && setPrompts(l ?? []))
      .catch((e) => showNotice({ id: "session-prompts", severity: "error", title: "Couldn't load the summary prompts", body: failureCause(e) }));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    setHasChat(false);
    let live = true;
    api
      .liveChatLoad(sessionId)
      .then((t) => live && setHasChat(Array.isArray(t?.messages) && t.messages.length > 0))
      .catch((e) => live && showNotice({ id: `session-chat:${sessionId}`, severity: "error", title: "Couldn't load this meeting's chat", body: failureCause(e) }));
    return () => {
      live = false;
    };
  }, [sessionId]);

  return { provider, providerFailed, prompts, hasChat, setHasChat };
}

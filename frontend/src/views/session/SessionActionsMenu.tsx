// The session's "Action" menu: summary, transcript, repair, cuts, send-to, export and deletions.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../../api/client";
import { failureLine } from "../../api/failures";
import { useMenuKeys } from "../../components/useMenuKeys";
import { askConfirm, showAlert } from "../../stores/confirm";
import { providerNeedsSetup, type ProviderStatus } from "../../stores/providerStatus";

export interface Prompt {
  id: string;
  name: string;
}
interface Integration {
  id: string;
  name: string;
  enabled: boolean;
}

export interface SessionActionsMenuProps {
  busy: boolean;
  hasSummary: boolean;
  userEdited: boolean;
  provider: ProviderStatus | null;
  prompts: Prompt[];
  sentIntegrationIds: string[];
  hasChat: boolean;
  onEditSummary: () => void;
  onRegenSummary: (promptId: string) => void;
  onRegenTranscript: () => void;
  onPolish: () => void;
  onRepair: () => void;
  onSendTo: (integrationId: string, name: string) => void;
  onExport: () => void;
  onDelete: () => void;
  onDeleteChat: () => void;
}

const cutHelp = (word: string, item: string): ReactNode => (
  <p style={{ whiteSpace: "pre-line" }}>
    {`Open the Transcript tab, scroll to where the meeting should ${word}, then right-click that line (or focus it and press the menu key or Shift+F10) and choose ${item}.\n\nEverything before that line is kept; the line itself goes with the cut.`}
  </p>
);

export function SessionActionsMenu(p: SessionActionsMenuProps) {
  const [open, setOpen] = useState(false);
  const [sub, setSub] = useState<"regen" | "send" | null>(null);
  const [integrations, setIntegrations] = useState<Integration[]>([]);
  // Unread integrations are not the absence of any: the submenu says why in place of "Define in Settings".
  const [integrationsFailure, setIntegrationsFailure] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => {
    setOpen(false);
    setSub(null);
  }, []);
  const closeSub = useCallback(() => setSub(null), []);
  const keys = useMenuKeys(pop, open, closeMenu, closeSub);
  const unusable = providerNeedsSetup(p.provider);

  useEffect(() => {
    if (!open) return;
    let live = true;
    api.listIntegrations().then(
      (l) => {
        if (!live) return;
        setIntegrations((l ?? []).filter((i) => i.enabled));
        setIntegrationsFailure(null);
      },
      (e) => {
        if (!live) return;
        setIntegrations([]);
        setIntegrationsFailure(failureLine("load the integrations", e));
      },
    );
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      live = false;
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const run = (fn: () => void) => () => {
    // A dialog the item opens returns focus to the menu's button.
    keys.restore();
    setOpen(false);
    setSub(null);
    fn();
  };

  const regen = async (promptId: string) => {
    if (p.userEdited) {
      const ok = await askConfirm({ title: "Regenerate summary?", body: "This will overwrite your hand-edited summary.", confirmLabel: "Regenerate", danger: true });
      if (!ok) return;
    }
    p.onRegenSummary(promptId);
  };

  const item = (label: ReactNode, onClick: () => void, opts: { disabled?: boolean; title?: string; danger?: boolean } = {}) => (
    <button
      className="action-menu__item"
      role="menuitem"
      disabled={opts.disabled}
      title={opts.title}
      style={opts.danger ? { color: "var(--danger)" } : undefined}
      onClick={run(onClick)}
    >
      {label}
    </button>
  );

  return (
    <div className="action-menu" ref={box} style={{ position: "relative" }}>
      <button className="action-menu__btn" disabled={p.busy} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        Action <span className="action-menu__caret">▾</span>
      </button>
      {open && (
        <div className="action-menu__pop" role="menu" aria-label="Meeting actions" ref={pop} onKeyDown={keys.onKeyDown}>
          {item("✎ Edit summary", p.onEditSummary, { disabled: !p.hasSummary })}
          <div className="action-menu__subwrap" onMouseEnter={() => setSub("regen")} onMouseLeave={() => setSub(null)}>
            <button
              className="action-menu__item"
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={sub === "regen"}
              disabled={!p.hasSummary || unusable}
              onClick={() => setSub("regen")}
            >
              <span className="action-menu__caret">◂</span> ↻ Regen. Summary
            </button>
            {sub === "regen" && p.hasSummary && !unusable && (
              <div className="action-menu__pop action-menu__pop--sub" role="menu" aria-label="Regenerate with prompt">
                {p.prompts.map((pr) => (
                  <button key={pr.id} className="action-menu__item" role="menuitem" onClick={run(() => void regen(pr.id))}>
                    {pr.name}
                  </button>
                ))}
              </div>
            )}
          </div>
          {item("↻ Regen. Transcript", async () => {
            const ok = await askConfirm({
              title: "Regenerate transcript?",
              body: "This will overwrite the existing transcript and re-run dedup.",
              confirmLabel: "Regenerate",
              danger: true,
            });
            if (ok) p.onRegenTranscript();
          })}
          {item(
            "✨ Polish Transcript",
            async () => {
              const ok = await askConfirm({
                title: "Polish transcript?",
                body: "Sends the transcript to your AI provider to clean up punctuation/casing and redact secrets, then overwrites the transcript text.",
                confirmLabel: "Polish",
              });
              if (ok) p.onPolish();
            },
            { disabled: unusable, title: "Clean up punctuation/casing and redact secrets via the AI provider. Sends the transcript to your configured provider." },
          )}
          {item("🩺 Repair missing files", p.onRepair, {
            title: "Rebuild any missing files (transcript, audio, summary, chapters) without re-running what's already there.",
          })}
          <div className="action-menu__sep" />
          {item("⤨ Split into new meeting", () => void showAlert("Split into a new meeting", cutHelp("split", "“Split into new meeting”")), {
            title: "Move everything after a point in the transcript into its own recording.",
          })}
          {item("✂ Delete from a point…", () => void showAlert("Delete from a point", cutHelp("end", "“Delete from here”")), {
            title: "Trim a recording that was left running after the meeting ended.",
          })}
          <div className="action-menu__sep" />
          <div className="action-menu__subwrap" onMouseEnter={() => setSub("send")} onMouseLeave={() => setSub(null)}>
            <button className="action-menu__item" role="menuitem" aria-haspopup="menu" aria-expanded={sub === "send"} onClick={() => setSub("send")}>
              <span className="action-menu__caret">◂</span> ↗ Send To…
            </button>
            {sub === "send" && (
              <div className="action-menu__pop action-menu__pop--sub" role="menu" aria-label="Send to">
                {integrations.length === 0 ? (
                  <button className="action-menu__item" disabled>
                    {integrationsFailure ?? "Define in Settings > Integrations"}
                  </button>
                ) : (
                  integrations.map((i) => (
                    <button key={i.id} className="action-menu__item" role="menuitem" onClick={run(() => p.onSendTo(i.id, i.name))}>
                      {i.name}
                      {p.sentIntegrationIds.includes(i.id) && <span aria-label="already sent"> ✓</span>}
                    </button>
                  ))
                )}
              </div>
            )}
          </div>
          {item("⇩ Export .md", p.onExport, { disabled: !p.hasSummary })}
          <div className="action-menu__sep" />
          {item("🗑 Delete recording…", p.onDelete, { danger: true })}
          {p.hasChat &&
            item(
              "🗑 Delete chat…",
              async () => {
                const ok = await askConfirm({
                  title: "Delete this chat?",
                  body: "The in-call chat for this meeting will be permanently deleted. The recording, transcript, and summary are kept.",
                  confirmLabel: "Delete",
                  danger: true,
                });
                if (ok) p.onDeleteChat();
              },
              { danger: true },
            )}
        </div>
      )}
    </div>
  );
}

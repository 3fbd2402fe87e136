// The "MCP" section: the local MCP server's switch, port, status, connect command and write access.
import { useEffect, useRef, useState } from "react";
import type { McpStatus } from "../api/answers";
import { api, copyToClipboard } from "../api/client";
import { errorText } from "../api/format";
import type { MachineSettings } from "../api/answers";
import { MCP_DEFAULT_PORT, PORT_RULE, maskCommand, parsePort } from "./mcp";
import { LabeledField } from "./SettingsLayout";

const COPIED_MS = 1500;

export function McpSection({ machine, saveMachineSetting }: { machine: MachineSettings; saveMachineSetting: (f: string, v: unknown) => Promise<void> }) {
  const enabled = machine.mcp_enabled === true;
  const storedPort: number = typeof machine.mcp_port === "number" ? machine.mcp_port : MCP_DEFAULT_PORT;
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [port, setPort] = useState(String(storedPort));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => setPort(String(storedPort)), [storedPort]);
  useEffect(() => {
    let live = true;
    api
      .mcpStatus()
      .then((s) => live && setStatus(s))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
      setPort(String(storedPort));
    } finally {
      setBusy(false);
    }
  };
  const apply = async () => setStatus(await api.mcpApply());

  const toggle = (on: boolean) =>
    run(async () => {
      await saveMachineSetting("mcp_enabled", on);
      await apply();
    });

  const commitPort = async () => {
    const n = parsePort(port);
    if (n === null) {
      setError(PORT_RULE);
      setPort(String(storedPort));
      return;
    }
    if (n === storedPort) {
      setError(null);
      return;
    }
    await run(async () => {
      if (!(await api.mcpPortAvailable(n))) {
        setError(`Port ${n} is already in use — pick another.`);
        setPort(String(storedPort));
        return;
      }
      await saveMachineSetting("mcp_port", n);
      if (enabled) await apply();
    });
  };

  const copy = async () => {
    if (!status?.claude_command) return;
    try {
      await copyToClipboard(status.claude_command);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="settings-section" data-section="MCP">
      <h2 className="h1">MCP server</h2>
      <p className="set-group__hint mcp__intro">
        Lets MCP clients on this computer (Claude Code, Claude Desktop) read your meeting library: list sessions, fetch transcripts and summaries,
        semantic search. Read-only and loopback-only — never reachable from the network. Queries are refused while the vault is locked.
      </p>
      <LabeledField label="Local MCP server">
        <label className="settings-check">
          <input type="checkbox" className="mcp__enable" checked={enabled} disabled={busy} onChange={(e) => void toggle(e.target.checked)} /> Enable
        </label>
        {error && <p className="mcp__error">{error}</p>}
      </LabeledField>
      <LabeledField label="Port">
        <input
          type="number"
          className="input mcp__port"
          aria-label="Port"
          min={1024}
          max={65535}
          disabled={busy}
          value={port}
          onChange={(e) => setPort(e.target.value)}
          onBlur={() => void commitPort()}
          onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
        />
        <p className="settings-note">
          Loopback port for the MCP server (default 32479). Change it if another app already uses this one — the new port is checked for
          availability before it's saved.
        </p>
      </LabeledField>
      {enabled && status && (
        <>
          <LabeledField label="Status">
            <p className="mcp__status">{status.running ? `Running at ${status.endpoint}` : "Not running — check the log (port conflict?)."}</p>
          </LabeledField>
          {!status.claude_command ? (
            <p className="meta mcp__locked">
              Unlock the vault to reveal the connect command — the token is stored encrypted and is only available while Tamsu is unlocked.
            </p>
          ) : (
            <LabeledField label="Connect Claude Code">
              <pre className="mcp__command">{shown ? status.claude_command : maskCommand(status.claude_command)}</pre>
              <div className="settings-buttons">
                <button className="btn" onClick={() => void copy()}>
                  {copied ? "Copied ✓" : "Copy command"}
                </button>
                <button className="btn" onClick={() => setShown((s) => !s)}>
                  {shown ? "Hide token" : "Show token"}
                </button>
                <button
                  className="btn"
                  disabled={busy}
                  onClick={() =>
                    void run(async () => {
                      setShown(false);
                      setStatus(await api.mcpRegenerateToken());
                    })
                  }
                >
                  Regenerate token
                </button>
              </div>
              <p className="settings-note">
                The command embeds a secret token — treat it like a password. Regenerating invalidates previously configured clients.
              </p>
            </LabeledField>
          )}
          <LabeledField label="Write access">
            <label className="settings-check">
              <input
                type="checkbox"
                className="mcp__write"
                checked={machine.mcp_allow_write === true}
                disabled={busy}
                onChange={(e) => void saveMachineSetting("mcp_allow_write", e.target.checked)}
              />{" "}
              Allow importing meetings (text only)
            </label>
            <p className="settings-note">
              Adds an <code>import_session</code> tool so a client can create new sessions from transcript / summary / notes text. Create-only — it
              never overwrites or deletes. Leave off if you only want read access.
            </p>
          </LabeledField>
        </>
      )}
    </div>
  );
}

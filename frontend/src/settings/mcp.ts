// The MCP section's rules: the port a user may type, and the connect command as shown on screen.

export const MCP_DEFAULT_PORT = 32479;
export const PORT_RULE = "Port must be a whole number from 1024 to 65535.";

/** The typed port as a number, or null when it breaks the rule. */
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1024 && n <= 65535 ? n : null;
}

/** The command with its bearer token hidden: this window is often shared on screen. */
export function maskCommand(command: string): string {
  return command.replace(/Bearer [^\s"']+/g, "Bearer ••••••••");
}

// A transport that records calls and answers from a table, in place of the shell.
import { installTransport } from "../src/api/bridge";

export interface Call {
  name: string;
  args: any;
}

export function fakeShell(answers: Record<string, (args: any) => unknown> = {}) {
  const calls: Call[] = [];
  installTransport({
    label: "main",
    async post(name, body) {
      const args = typeof body === "string" ? JSON.parse(body) : body;
      calls.push({ name, args });
      if (name === "plugin:event|listen") return new Response("1", { headers: { "Content-Type": "application/json" } });
      const answer = answers[name];
      if (!answer) return new Response(JSON.stringify(`${name} is not available in this build yet`), { status: 400, headers: { "Content-Type": "application/json" } });
      // An answer may be a promise; a rejection is the command's error value.
      let value: unknown;
      try {
        value = await answer(args);
      } catch (e) {
        return new Response(JSON.stringify(e), { status: 400, headers: { "Content-Type": "application/json" } });
      }
      if (value instanceof Uint8Array) return new Response(value.slice().buffer as ArrayBuffer, { headers: { "Content-Type": "application/octet-stream" } });
      return new Response(JSON.stringify(value ?? null), { headers: { "Content-Type": "application/json" } });
    },
    startEvents() {},
  });
  return calls;
}

// A fake shell like fakeTransport.ts whose answers may also fail: a thrown value goes back as the
// command's error value, with an error status, as the bridge answers a failing command.
import { installTransport } from "../src/api/bridge";
import type { Call } from "./fakeTransport";

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v ?? null), { status, headers: { "Content-Type": "application/json" } });

export function failingShell(answers: Record<string, (args: any) => unknown>, label = "main"): Call[] {
  const calls: Call[] = [];
  installTransport({
    label,
    async post(name, body) {
      const args = typeof body === "string" ? JSON.parse(body) : body;
      calls.push({ name, args });
      if (name === "plugin:event|listen") return json(1);
      const answer = answers[name];
      if (!answer) return json(`${name} is not available in this build yet`, 400);
      try {
        return json(await answer(args));
      } catch (e) {
        return json(e, 400);
      }
    },
    startEvents() {},
  });
  return calls;
}

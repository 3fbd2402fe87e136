// `tamsu-dev fake-provider` for the flows, and a profile pointed at it.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";

/** Starts the fake provider with a script; answers the child and its base URL. */
export async function fakeProvider(p, script, paceMs, extraArgs = []) {
  const file = join(p.root, "provider-script.json");
  writeFileSync(file, JSON.stringify(script));
  const child = spawn(p.dev, ["fake-provider", "--script", file, "--pace-ms", String(paceMs), ...extraArgs], { env: p.env, stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`fake-provider exited ${code}`)));
  });
  return { child, baseUrl: JSON.parse(line).base_url };
}

/** Makes the fake provider the profile's summary provider (OpenAI-compatible, through Ollama's kind). */
export function useProvider(p, baseUrl) {
  p.command("set_provider", { provider: "ollama", config: { api_key: null, model: "m", base_url: `${baseUrl}/v1` } });
  p.command("write_settings", { settings: { ...p.command("read_settings"), default_summary_provider: "ollama" } });
}

// `tamsu-dev fake-provider` for the flows: a scripted loopback provider and its request log.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";

/** Starts the provider with `script`; answers the child, its base URL and a reader of its request log. */
export async function fakeProvider(p, script, paceMs = 0) {
  const file = join(p.root, "provider-script.json");
  const log = join(p.root, "provider-requests.jsonl");
  writeFileSync(file, JSON.stringify(script));
  const child = spawn(p.dev, ["fake-provider", "--script", file, "--pace-ms", String(paceMs), "--log", log], {
    env: p.env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`fake-provider exited ${code}`)));
  });
  const requests = () =>
    existsSync(log)
      ? readFileSync(log, "utf8")
          .split("\n")
          .filter((l) => l.trim() !== "")
          .map((l) => JSON.parse(l))
      : [];
  return { child, baseUrl: JSON.parse(line).base_url, requests };
}

/** Points the profile's summaries and chats at the provider (an OpenAI-compatible local server). */
export function useProvider(p, baseUrl) {
  p.command("set_provider", { provider: "ollama", config: { api_key: null, model: "m", base_url: `${baseUrl}/v1` } });
  p.command("write_settings", { settings: { ...p.command("read_settings"), default_summary_provider: "ollama" } });
}

// What the front end's command checks share: where the interface's list of commands is, how a check
// fails, and the program's command table as `tamsu-dev commands-table` prints it (TAMSU_DEV names the
// binary).
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

export const COMMANDS_TS = fileURLToPath(new URL("../src/api/commands.ts", import.meta.url));

export function fail(text) {
  console.error(text);
  process.exit(1);
}

/** The table's rows, parsed; FLAGS are added to the subcommand (e.g. "--args"). */
export function commandTable(...flags) {
  const dev = process.env.TAMSU_DEV;
  if (!dev) fail("TAMSU_DEV is not set");
  const argv = ["commands-table", ...flags];
  let out;
  try {
    out = execFileSync(dev, argv, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    fail(`tamsu-dev ${argv.join(" ")} failed:\n${e.stderr || e.message}`);
  }
  return JSON.parse(out);
}

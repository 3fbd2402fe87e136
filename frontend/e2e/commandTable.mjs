// What the front end's command checks share: where the interface's list of commands is, how a check
// fails, and the program's command table as `tamsu-dev commands-table` prints it (TAMSU_DEV names the
// binary).
import { execFileSync } from "node:child_process";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

export const COMMANDS_TS = fileURLToPath(new URL("../src/api/commands.ts", import.meta.url));
const TSCONFIG = fileURLToPath(new URL("../tsconfig.json", import.meta.url));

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

/** The type of `Commands[name][PART]` ("args" or "answer") of every command, as the TypeScript
 * compiler's checker sees it, with the checker and the declaration to print types from. */
export function commandTypes(part) {
  const config = ts.readConfigFile(TSCONFIG, ts.sys.readFile);
  if (config.error) fail(ts.flattenDiagnosticMessageText(config.error.messageText, "\n"));
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, dirname(TSCONFIG));
  const program = ts.createProgram([COMMANDS_TS], parsed.options);
  const source = program.getSourceFile(COMMANDS_TS);
  const check = program.getTypeChecker();
  const decl = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === "Commands");
  if (!decl) fail(`${COMMANDS_TS}: no interface Commands`);
  const commands = check.getDeclaredTypeOfSymbol(check.getSymbolAtLocation(decl.name));
  const types = new Map();
  for (const prop of check.getPropertiesOfType(commands)) {
    const entry = check.getTypeOfSymbolAtLocation(prop, decl);
    const member = entry.getProperty(part);
    if (member) types.set(prop.name, check.getTypeOfSymbolAtLocation(member, decl));
  }
  return { check, decl, types };
}

/** A C++ shape (jsonrec/shape.hpp) as TypeScript would write it, for the checks' messages. */
export function cppText(shape) {
  switch (shape.type) {
    case "nullable":
      return `${cppText(shape.of)} | null`;
    case "array":
      return `${cppText(shape.items)}[]`;
    case "map":
      return `Record<string, ${cppText(shape.values)}>`;
    case "enum":
      return shape.values.map((v) => JSON.stringify(v)).join(" | ");
    case "record":
      return "an object";
    case "tagged":
      return `objects tagged by "${shape.tag}"`;
    case "ref":
      return shape.name;
    case "any":
      return "any JSON value";
    default:
      return shape.type;
  }
}

/** The members of a union of TypeScript object types by the name their TAG key holds (a literal or a
 * union of them); null when a member holds no literal there. */
export function variantsByTag(check, decl, objects, tag) {
  const byName = new Map();
  for (const m of objects) {
    const prop = m.getProperty(tag);
    const t = prop && check.getTypeOfSymbolAtLocation(prop, decl);
    const names = t ? (t.isUnion() ? t.types : [t]) : [];
    if (!names.length || !names.every((n) => n.isStringLiteral())) return null;
    for (const n of names) byName.set(n.value, m);
  }
  return byName;
}

// The interface's list of commands against the program's command table: the keys of `interface
// Commands` in src/api/commands.ts (read with the TypeScript compiler, so only the names matter, not
// how their arguments are typed) must be exactly the names `tamsu-dev commands-table` prints. A command
// added on one side only fails, with the names missing on each side.
// Run with TAMSU_DEV set to the tamsu-dev binary.
import { readFileSync } from "node:fs";
import ts from "typescript";

import { COMMANDS_TS, commandTable, fail } from "./commandTable.mjs";

const tableNames = () => commandTable().map((e) => e.name);

// The property names of interface NAME, with those of the interfaces it extends in the same file.
function interfaceKeys(file, name) {
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  const declared = new Map();
  for (const s of source.statements) {
    if (ts.isInterfaceDeclaration(s)) declared.set(s.name.text, [...(declared.get(s.name.text) ?? []), s]);
  }
  const keys = [];
  const visit = (n, via) => {
    const decls = declared.get(n);
    if (!decls) fail(`${file}: no interface ${n}${via ? ` (extended by ${via})` : ""} in this file`);
    for (const d of decls) {
      for (const m of d.members) {
        if (ts.isIndexSignatureDeclaration(m)) fail(`${file}: interface ${n} has an index signature, so its names cannot be checked`);
        if (!m.name) continue;
        if (ts.isIdentifier(m.name) || ts.isStringLiteral(m.name)) keys.push(m.name.text);
        else fail(`${file}: interface ${n} has a computed key (${m.name.getText(source)})`);
      }
      for (const clause of d.heritageClauses ?? [])
        for (const t of clause.types) visit(t.expression.getText(source), n);
    }
  };
  visit(name, "");
  return keys;
}

const table = tableNames();
const keys = interfaceKeys(COMMANDS_TS, "Commands");
const twice = keys.filter((k, i) => keys.indexOf(k) !== i);
const inTable = new Set(table);
const inTs = new Set(keys);
const tsLacks = table.filter((n) => !inTs.has(n));
const tableLacks = keys.filter((k) => !inTable.has(k));
const problems = [];
if (tsLacks.length) problems.push(`in the command table but not in commands.ts: ${tsLacks.join(", ")}`);
if (tableLacks.length) problems.push(`in commands.ts but not in the command table: ${tableLacks.join(", ")}`);
if (twice.length) problems.push(`named twice in commands.ts: ${twice.join(", ")}`);
if (problems.length) fail(problems.join("\n"));
console.log(`ok: the ${table.length} commands of the table are the keys of Commands`);

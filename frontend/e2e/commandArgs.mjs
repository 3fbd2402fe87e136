// The interface's argument types against the records the program reads them into: for every command
// whose handler declares its argument record (`tamsu-dev commands-table --args`), every value the type
// of `Commands[name]["args"]` in src/api/commands.ts allows (as the TypeScript compiler's checker sees
// it) must read in C++, all the way down: each key it declares is one C++ reads, each key C++ requires
// is declared and required, and each type is the C++ one or narrower. One line per disagreement.
// How the program's types read in TypeScript:
//   every integer and floating type: number; a string or a path: string; a boolean: boolean;
//   std::optional<T>: `key?: T | null` (the key may be left out, and null reads as none), or narrower:
//     `key?: T`, `key: T | null`, `key: T`, or not declared when the interface never sends it;
//   a field with a default: `key?: T`, or narrower; a vector: T[]; a map keyed by text: Record<string, T>;
//   a unit enumeration: the union of its names, or of some of them; a tagged enumeration: the union of
//   its variants (or some), each an object whose tag key holds the variant's name.
// Run with TAMSU_DEV set to the tamsu-dev binary.
import ts from "typescript";

import { commandTable, commandTypes, cppText, fail, variantsByTag } from "./commandTable.mjs";

const { check, decl, types: tsArgs } = commandTypes("args");
const F = ts.TypeFlags;

const tsText = (t) => check.typeToString(t, decl, ts.TypeFormatFlags.NoTruncation);
const members = (t) => (t.isUnion() ? t.types : [t]);
const propType = (p) => check.getTypeOfSymbolAtLocation(p, decl);

// The kind of a type left once null and undefined are taken out of it.
function kindOf(rest) {
  if (rest.length === 0) return "never";
  if (rest.some((m) => m.flags & (F.Any | F.Unknown))) return "any";
  if (rest.every((m) => m.flags & F.BooleanLike)) return "boolean";
  if (rest.every((m) => m.flags & F.NumberLike)) return "number";
  if (rest.every((m) => m.flags & F.StringLike)) return "string";
  if (rest.every((m) => m.flags & F.Object || m.flags & F.Intersection)) return rest.length === 1 ? "object" : "objects";
  return "mixed";
}

function compare(shape, type, path, out, refs, seen) {
  if (shape.type === "any") return;
  const say = (what) => out.push(`${path} ${what}`);
  const all = members(type);
  const hasNull = all.some((m) => m.flags & F.Null);
  const rest = all.filter((m) => !(m.flags & (F.Null | F.Undefined | F.Void)));
  if (shape.type === "nullable") return compareRest(shape.of, type, rest, path, out, refs, seen);
  if (hasNull) say(`cannot be null in C++ and may be in commands.ts (${tsText(type)})`);
  compareRest(shape, type, rest, path, out, refs, seen);
}

function compareRest(shape, type, rest, path, out, refs, seen) {
  if (shape.type === "any") return;
  const say = (what) => out.push(`${path} ${what}`);
  const differ = () => say(`is ${cppText(shape)} in C++ and ${tsText(type)} in commands.ts`);
  if (shape.type === "nullable") return compare(shape, type, path, out, refs, seen);
  if (shape.type === "ref") {
    const target = refs.get(shape.name);
    if (!target) return say(`refers to ${shape.name}, which C++ does not describe`);
    const key = `${shape.name}|${rest.map((t) => t.id).join(",")}`;
    if (seen.has(key)) return;
    return compareRest(target, type, rest, path, out, refs, new Set([...seen, key]));
  }
  const kind = kindOf(rest);
  switch (shape.type) {
    case "string":
    case "number":
    case "boolean":
      if (kind !== shape.type) differ();
      return;
    case "enum": {
      if (kind !== "string" || !rest.every((m) => m.isStringLiteral())) return differ();
      const sent = rest.map((m) => m.value);
      if (sent.some((v) => !shape.values.includes(v))) differ();
      return;
    }
    case "array": {
      if (kind !== "object" || !check.isArrayType(rest[0])) return differ();
      return compare(shape.items, check.getTypeArguments(rest[0])[0], `${path}[]`, out, refs, seen);
    }
    case "map": {
      const index = kind === "object" ? check.getIndexTypeOfType(rest[0], ts.IndexKind.String) : undefined;
      if (!index || check.getPropertiesOfType(rest[0]).length) return differ();
      return compare(shape.values, index, `${path}[key]`, out, refs, seen);
    }
    case "record": {
      if (kind !== "object" || check.isArrayType(rest[0])) return differ();
      const inner = new Map(refs).set(shape.name, shape);
      return compareFields(shape.fields, rest[0], path, out, inner, seen, shape.extra ? null : new Set());
    }
    case "tagged": {
      if (kind !== "object" && kind !== "objects") return differ();
      const inner = new Map(refs).set(shape.name, shape);
      const byName = variantsByTag(check, decl, rest, shape.tag);
      if (!byName) return say(`is ${cppText(shape)} in C++ and ${tsText(type)}, with no literal "${shape.tag}", in commands.ts`);
      for (const name of byName.keys())
        if (!shape.variants.some((v) => v.name === name)) say(`has the variant "${name}" in commands.ts, which C++ refuses`);
      for (const variant of shape.variants) {
        const m = byName.get(variant.name);
        if (m) compareFields(variant.fields, m, `${path}(${variant.name})`, out, inner, seen, new Set([shape.tag]));
      }
      return;
    }
    default:
      say(`has the C++ shape ${shape.type}, which this check does not know`);
  }
}

// KNOWN: the keys besides the fields the record takes (a tag), or null when it keeps any other key.
function compareFields(fields, type, path, out, refs, seen, known) {
  for (const f of fields) {
    const prop = type.getProperty(f.key);
    const at = `${path}.${f.key}`;
    if (!prop) {
      if (!f.optional) out.push(`${at} is missing in commands.ts`);
      continue;
    }
    if (!f.optional && prop.flags & ts.SymbolFlags.Optional) out.push(`${at} is required in C++ and optional in commands.ts`);
    compare(f.shape, propType(prop), at, out, refs, seen);
  }
  if (!known) return;
  for (const prop of check.getPropertiesOfType(type))
    if (!known.has(prop.name) && !fields.some((f) => f.key === prop.name)) out.push(`${path}.${prop.name} is in commands.ts and not read by C++`);
}

const table = commandTable("--args");
const faults = [];
let checked = 0;
for (const row of table) {
  if (row.args === null) continue;
  const type = tsArgs.get(row.name);
  if (!type) continue; // a name missing from commands.ts is frontend_command_names' to report
  checked += 1;
  compare(row.args, type, `${row.name}: args`, faults, new Map(), new Set());
}
if (faults.length) fail(faults.join("\n"));
const undeclared = table.filter((r) => r.args === null).map((r) => r.name);
console.log(
  `ok: the arguments of ${checked} commands in commands.ts are the records C++ reads` +
    (undeclared.length ? `; ${undeclared.length} handlers read their own (${undeclared.join(", ")})` : ""),
);

// The interface's answer types against what the program writes: for every command whose body says what
// it answers (`tamsu-dev commands-table --answers`: the shape of its answer record as written), every
// value C++ may send must be one the type of `Commands[name]["answer"]` in src/api/commands.ts admits
// (as the TypeScript compiler's checker sees it), all the way down. The checks in src/api/answerShapes.ts
// are typed after those types and cannot admit less without failing to compile, so what holds for the
// types holds for the checks. One line per disagreement:
//   a value C++ may send as null must admit null, a key the writer may leave out must be optional;
//   a key the type reads must be one C++ writes (or the record keeps other keys, and the key is optional);
//   a number, string or boolean must be admitted as a whole (not only some literals); each name of an
//   enumeration and each variant of a tagged one must be admitted, and a variant the type names must be
//   one C++ has; a value C++ keeps as any JSON must be read as unknown.
// A command whose answer the page reads (not `unknown`) and whose body does not say what it answers
// fails, unless UNCHECKED names it with the reason. Run with TAMSU_DEV set to the tamsu-dev binary.
import ts from "typescript";

import { commandTable, commandTypes, cppText, fail, variantsByTag } from "./commandTable.mjs";

// Commands whose answers are not held to a C++ record, and why. Keep this short.
const UNCHECKED = {};

const { check, decl, types: tsAnswers } = commandTypes("answer");
const F = ts.TypeFlags;

const tsText = (t) => check.typeToString(t, decl, ts.TypeFormatFlags.NoTruncation);
const members = (t) => (t.isUnion() ? t.types : [t]);
const propType = (p) => check.getTypeOfSymbolAtLocation(p, decl);
const takesAnything = (t) => members(t).some((m) => m.flags & (F.Any | F.Unknown));
const isObject = (m) => (m.flags & F.Object || m.flags & F.Intersection) && !check.isArrayType(m) && !isBytes(m);
const isBytes = (m) => m.getSymbol()?.getName() === "ArrayBuffer";
const optionalProp = (p) => (p.flags & ts.SymbolFlags.Optional) !== 0;
const withoutUndefined = (t) => members(t).filter((m) => !(m.flags & (F.Undefined | F.Void)));

function admits(shape, type, path, out, refs) {
  if (takesAnything(type)) return;
  const say = (what) => out.push(`${path} ${what}`);
  const all = members(type);
  const hasNull = all.some((m) => m.flags & F.Null);
  const rest = all.filter((m) => !(m.flags & (F.Null | F.Undefined | F.Void)));
  if (shape.type === "null") {
    if (!hasNull) say(`is null in C++ and ${tsText(type)} in commands.ts`);
    return;
  }
  if (shape.type === "nullable") {
    if (!hasNull) say(`may be null in C++ and cannot be in commands.ts (${tsText(type)})`);
    return admitsRest(shape.of, type, rest, path, out, refs);
  }
  admitsRest(shape, type, rest, path, out, refs);
}

function admitsRest(shape, type, rest, path, out, refs) {
  const say = (what) => out.push(`${path} ${what}`);
  const differ = () => say(`is ${cppText(shape)} in C++ and ${tsText(type)} in commands.ts`);
  const whole = (flag) => rest.some((m) => m.flags & flag && !(m.flags & F.Literal));
  switch (shape.type) {
    case "nullable":
    case "null":
      return admits(shape, type, path, out, refs);
    case "ref": {
      const target = refs.get(shape.name);
      if (!target) return say(`refers to ${shape.name}, which C++ does not describe`);
      // A type that holds itself is walked once per TypeScript type it meets.
      const key = `${shape.name}|${rest.map((t) => t.id).join(",")}`;
      if (refs.get(key)) return;
      return admitsRest(target, type, rest, path, out, new Map(refs).set(key, true));
    }
    case "any":
      return differ();
    case "string":
      if (!whole(F.String)) differ();
      return;
    case "number":
      if (!whole(F.Number)) differ();
      return;
    case "boolean": {
      const t = rest.some((m) => m.flags & F.BooleanLiteral && m.intrinsicName === "true");
      const f = rest.some((m) => m.flags & F.BooleanLiteral && m.intrinsicName === "false");
      if (!(t && f)) differ();
      return;
    }
    case "enum": {
      const missing = shape.values.filter((v) => !whole(F.String) && !rest.some((m) => m.isStringLiteral() && m.value === v));
      if (missing.length) say(`may be ${missing.map((v) => JSON.stringify(v)).join(", ")} in C++, which ${tsText(type)} in commands.ts does not admit`);
      return;
    }
    case "bytes":
      if (!rest.some(isBytes)) differ();
      return;
    case "array": {
      const list = rest.find((m) => check.isArrayType(m));
      if (!list) return differ();
      return admits(shape.items, check.getTypeArguments(list)[0], `${path}[]`, out, refs);
    }
    case "map": {
      const objects = rest.filter(isObject);
      const index = objects.length === 1 ? check.getIndexTypeOfType(objects[0], ts.IndexKind.String) : undefined;
      if (!index) return differ();
      admits(shape.values, index, `${path}[key]`, out, refs);
      // Any key may come, so each key the type names must be optional and admit the values too.
      for (const prop of check.getPropertiesOfType(objects[0])) {
        if (!optionalProp(prop)) say(`.${prop.name} is required in commands.ts, and C++ sends a map that may lack it`);
        admits(shape.values, propType(prop), `${path}.${prop.name}`, out, refs);
      }
      return;
    }
    case "record": {
      const objects = rest.filter(isObject);
      if (objects.length !== 1) return differ();
      return admitsFields(shape.fields, shape.extra ?? null, objects[0], path, out, new Map(refs).set(shape.name, shape), new Set());
    }
    case "tagged": {
      const objects = rest.filter(isObject);
      if (!objects.length) return differ();
      const inner = new Map(refs).set(shape.name, shape);
      const byName = variantsByTag(check, decl, objects, shape.tag);
      if (!byName) return say(`is ${cppText(shape)} in C++ and ${tsText(type)}, with no literal "${shape.tag}", in commands.ts`);
      for (const name of byName.keys())
        if (!shape.variants.some((v) => v.name === name)) say(`has the variant "${name}" in commands.ts, which C++ never sends`);
      for (const variant of shape.variants) {
        const m = byName.get(variant.name);
        if (!m) say(`may be the variant "${variant.name}" in C++, which commands.ts does not admit`);
        else admitsFields(variant.fields, null, m, `${path}(${variant.name})`, out, inner, new Set([shape.tag]));
      }
      return;
    }
    default:
      say(`has the C++ shape ${shape.type}, which this check does not know`);
  }
}

// EXTRA: the shape of the other keys C++ writes, or null when it writes only its fields. KNOWN: keys
// besides the fields the type may name (a tag).
function admitsFields(fields, extra, type, path, out, refs, known) {
  for (const prop of check.getPropertiesOfType(type)) {
    if (known.has(prop.name)) continue;
    const at = `${path}.${prop.name}`;
    const f = fields.find((x) => x.key === prop.name);
    const t = propType(prop);
    if (!f) {
      if (!extra) {
        out.push(`${at} is read in commands.ts and never sent by C++`);
        continue;
      }
      if (!optionalProp(prop)) out.push(`${at} is required in commands.ts, and C++ sends it only among the record's other keys`);
      admits(extra, t, at, out, refs);
      continue;
    }
    if (f.optional && !optionalProp(prop)) out.push(`${at} may be left out by C++ and is required in commands.ts`);
    if (withoutUndefined(t).length === 0) out.push(`${at} is sent by C++ and never admitted in commands.ts`);
    else admits(f.shape, t, at, out, refs);
  }
  // The keys the type does not name go to its index signature, when it has one.
  const index = check.getIndexTypeOfType(type, ts.IndexKind.String);
  if (!index) return;
  for (const f of fields)
    if (!known.has(f.key) && !type.getProperty(f.key)) admits(f.shape, index, `${path}.${f.key}`, out, refs);
  if (extra) admits(extra, index, `${path}[key]`, out, refs);
}

const table = commandTable("--answers");
const faults = [];
const unchecked = [];
let checked = 0;
for (const row of table) {
  const type = tsAnswers.get(row.name);
  if (!type) continue; // a name missing from commands.ts is frontend_command_names' to report
  const reason = UNCHECKED[row.name];
  if (row.answer === null) {
    if (reason) unchecked.push(row.name);
    else if (!takesAnything(type)) faults.push(`${row.name}: answer is read as ${tsText(type)} in commands.ts, and its C++ body does not say what it answers`);
    continue;
  }
  if (reason) faults.push(`${row.name}: answer is held to its C++ record now; take it out of UNCHECKED`);
  checked += 1;
  admits(row.answer, type, `${row.name}: answer`, faults, new Map());
}
for (const name of Object.keys(UNCHECKED))
  if (!table.some((r) => r.name === name)) faults.push(`${name}: named in UNCHECKED and not a command`);
if (faults.length) fail(faults.join("\n"));
console.log(
  `ok: the answers of ${checked} commands in commands.ts admit what C++ writes` +
    (unchecked.length ? `; unchecked: ${unchecked.map((n) => `${n} (${UNCHECKED[n]})`).join("; ")}` : ""),
);

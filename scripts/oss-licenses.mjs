#!/usr/bin/env node
// Writes the open-source licence data of this build: the page's packages from the lock file (those
// bundled into the page, not the build tools), and the Debian packages behind the shared libraries the
// program links, grouped by the licence their copyright files name. Both become a JSON module for the
// About page; with a program path the full list is also written as THIRD-PARTY-LICENSES.txt beside it.
//   oss-licenses.mjs LOCK_FILE OUT_JSON [NINJA_FILE PROGRAM_TARGET]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const [lockFile, outJson, ninjaFile, target] = process.argv.slice(2);
if (!lockFile || !outJson) {
  console.error("usage: oss-licenses.mjs LOCK_FILE OUT_JSON [NINJA_FILE PROGRAM_TARGET]");
  process.exit(2);
}

function uiPackages() {
  const lock = JSON.parse(readFileSync(lockFile, "utf8"));
  const modules = join(dirname(lockFile), "node_modules");
  return Object.entries(lock.packages ?? {})
    .filter(([path, p]) => path.startsWith("node_modules/") && !p.dev)
    .map(([path, p]) => {
      const name = path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
      let meta = {};
      try {
        meta = JSON.parse(readFileSync(join(modules, name, "package.json"), "utf8"));
      } catch {
        // Not installed (an optional package of another platform): the lock file's fields only.
      }
      const homepage = typeof meta.homepage === "string" ? meta.homepage : typeof meta.repository === "string" ? meta.repository : (meta.repository?.url ?? "");
      return { name, version: p.version ?? "", license: p.license ?? meta.license ?? "UNKNOWN", homepage, description: meta.description ?? "" };
    })
    .sort((a, b) => a.name.localeCompare(b.name));
}

const run = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch (e) {
    return e.stdout ?? "";
  }
};

/** The shared objects on the program's link line, as the build file states it. */
function linkedObjects() {
  if (!ninjaFile || !target || !existsSync(ninjaFile)) return [];
  const lines = readFileSync(ninjaFile, "utf8").split("\n");
  const at = lines.findIndex((l) => l.startsWith(`build ${target}:`));
  if (at < 0) return [];
  const libs = lines.slice(at + 1, at + 12).find((l) => l.trim().startsWith("LINK_LIBRARIES ="));
  if (!libs) return [];
  const out = new Set();
  for (const item of libs.split("=").slice(1).join("=").trim().split(/\s+/)) {
    if (item.startsWith("/") && /\.so(\.|$)/.test(item)) out.add(item);
    else if (item.startsWith("-l")) {
      const found = run("cc", [`-print-file-name=lib${item.slice(2)}.so`]).trim();
      if (found.startsWith("/")) out.add(found);
    }
  }
  return [...out].filter((f) => existsSync(f));
}

/** Every shared object the linked ones load, themselves included. */
function closure(objects) {
  const all = new Set();
  for (const o of objects) {
    all.add(realpathSync(o));
    for (const m of run("ldd", [o]).matchAll(/=>\s+(\/\S+)/g)) all.add(realpathSync(m[1]));
  }
  return [...all];
}

const SPDX = {
  "Apache-2.0": "Apache License 2.0",
  "BSD-2-Clause": "BSD 2-Clause License",
  "BSD-3-Clause": "BSD 3-Clause License",
  "see-copyright": "Other licences (see each package's copyright file)",
  "GPL-2": "GNU General Public License v2",
  "GPL-2+": "GNU General Public License v2 or later",
  "GPL-3+": "GNU General Public License v3 or later",
  "LGPL-2": "GNU Library General Public License v2",
  "LGPL-2+": "GNU Library General Public License v2 or later",
  "LGPL-2.1": "GNU Lesser General Public License v2.1",
  "LGPL-2.1+": "GNU Lesser General Public License v2.1 or later",
  "LGPL-3+": "GNU Lesser General Public License v3 or later",
  MIT: "MIT License",
  Expat: "MIT License (Expat)",
  ISC: "ISC License",
  Zlib: "zlib License",
  "MPL-2.0": "Mozilla Public License 2.0",
};

/** The licence of a package's "Files: *" stanza, else its first licence line. */
function licenceOf(pkg) {
  const file = `/usr/share/doc/${pkg}/copyright`;
  if (!existsSync(file)) return "unknown";
  const text = readFileSync(file, "utf8");
  const star = /^Files:\s*\*\s*$[\s\S]*?^License:\s*(.+)$/m.exec(text);
  const first = star ?? /^License:\s*(.+)$/m.exec(text);
  return first ? first[1].trim() : "unknown";
}

/** File path → owning package, from dpkg's file lists (one read instead of a query per library). */
function owners() {
  const dir = "/var/lib/dpkg/info";
  const map = new Map();
  if (!existsSync(dir)) return map;
  for (const f of readdirSync(dir)) {
    if (!f.endsWith(".list")) continue;
    const pkg = f.slice(0, -5).replace(/:[^:]+$/, "");
    for (const line of readFileSync(join(dir, f), "utf8").split("\n")) if (line.includes(".so")) map.set(line, pkg);
  }
  return map;
}

/** One group key per licence: the copyright file's short name, or a plain note for free text. */
function licenceKey(text) {
  const t = text.replace(/\s+/g, " ").trim();
  if (t.split(" ").length > 6 || /[,;:]$/.test(t)) return "see-copyright";
  return t.replace(/^bsd-(\d)-clause$/i, "BSD-$1-Clause");
}

function licenceGroups() {
  const packages = new Map();
  const owned = owners();
  for (const lib of closure(linkedObjects())) {
    const owner = owned.get(lib) ?? owned.get(lib.replace(/^\/usr\//, "/"));
    if (owner) packages.set(owner, true);
  }
  const groups = new Map();
  for (const name of [...packages.keys()].sort()) {
    const [version, homepage] = run("dpkg-query", ["-W", "-f=${Version}\t${Homepage}", name]).split("\t");
    const id = licenceKey(licenceOf(name));
    if (!groups.has(id)) groups.set(id, { id, name: SPDX[id] ?? id, usedBy: [] });
    groups.get(id).usedBy.push({ name, version: version ?? "", repository: homepage ?? "" });
  }
  return [...groups.values()].sort((a, b) => a.id.localeCompare(b.id));
}

const ui = uiPackages();
const groups = licenceGroups();
mkdirSync(dirname(outJson), { recursive: true });
writeFileSync(outJson, JSON.stringify({ groups, ui }, null, 1) + "\n");

if (ninjaFile && target) {
  const lines = ["Third-party software in Tamsu", "", "Program libraries (Debian packages), by licence:", ""];
  for (const g of groups) {
    lines.push(`${g.name} (${g.id})`);
    for (const p of g.usedBy) lines.push(`  ${p.name} ${p.version}${p.repository ? `  ${p.repository}` : ""}`);
    lines.push("");
  }
  lines.push("Their full licence texts are in /usr/share/doc/PACKAGE/copyright.", "", "Interface packages (npm):", "");
  for (const p of ui) lines.push(`  ${p.name} ${p.version}  ${p.license}${p.homepage ? `  ${p.homepage}` : ""}`);
  const txt = join(dirname(ninjaFile), dirname(target), "THIRD-PARTY-LICENSES.txt");
  mkdirSync(dirname(txt), { recursive: true });
  writeFileSync(txt, lines.join("\n") + "\n");
}

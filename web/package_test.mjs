// The package around the page module: package.json names the build's
// version and the right files, and quillet.d.ts declares exactly what
// quillet.js exports (compiled by tsc where a TypeScript compiler is
// installed, else compared by name).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import * as quillet from "./quillet.js";

const here = dirname(fileURLToPath(import.meta.url));
const pkg = JSON.parse(readFileSync(join(here, "package.json"), "utf8"));
const declarations = readFileSync(join(here, "quillet.d.ts"), "utf8");

/** The version this build gives the program (the CMake cache default unless the test is told). */
function buildVersion() {
  if (process.env.QUILLET_VERSION) return process.env.QUILLET_VERSION;
  const cmake = readFileSync(join(here, "..", "CMakeLists.txt"), "utf8");
  const match = cmake.match(/set\(QUILLET_VERSION "([^"]+)" CACHE/);
  assert.ok(match, "no QUILLET_VERSION in CMakeLists.txt");
  return match[1];
}

function tsc() {
  const found = spawnSync("sh", ["-c", "command -v tsc"], { encoding: "utf8" });
  return found.status === 0 ? found.stdout.trim() : null;
}

describe("package.json", () => {
  it("carries the build's version", () => {
    assert.equal(pkg.version, buildVersion());
  });

  it("is an ES module package of the module and its declarations, without dependencies", () => {
    assert.equal(pkg.type, "module");
    assert.equal(pkg.types, "./quillet.d.ts");
    assert.deepEqual(pkg.exports["."], { types: "./quillet.d.ts", default: "./quillet.js" });
    for (const file of [pkg.main, pkg.types, ...pkg.files]) {
      assert.ok(existsSync(join(here, file)), `${file} is missing`);
    }
    for (const key of ["dependencies", "devDependencies", "peerDependencies", "optionalDependencies"]) {
      assert.equal(pkg[key], undefined, key);
    }
  });
});

describe("quillet.d.ts", () => {
  it("declares every export of the module, and nothing it does not export", () => {
    const declared = new Map();
    for (const [, kind, name] of declarations.matchAll(/^export declare (const|function|class) (\w+)/gm)) {
      declared.set(name, kind);
    }
    assert.deepEqual([...declared.keys()].sort(), Object.keys(quillet).sort());
    for (const [name, kind] of declared) {
      const isFunction = typeof quillet[name] === "function";
      assert.equal(isFunction, kind !== "const", `${name} is declared as ${kind}`);
    }
  });

  it("compiles with its usage under tsc --strict", (t) => {
    const compiler = tsc();
    if (!compiler) {
      t.skip("no TypeScript compiler installed (Debian node-typescript)");
      return;
    }
    try {
      execFileSync(compiler, ["--noEmit", "--strict", "--target", "es2022", "--module", "es2022",
        "--moduleResolution", "node", "--lib", "es2022,dom", join(here, "types_check.ts")],
      { encoding: "utf8", stdio: "pipe" });
    } catch (error) {
      assert.fail(`tsc: ${error.stdout}${error.stderr}`);
    }
  });
});

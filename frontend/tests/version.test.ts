/// <reference types="vite/client" />
// The program has one version, the CMake project's: the page shows the one the back end reports
// (build_info), so the front end's package files carry none of their own that could say otherwise.
import { describe, expect, it } from "vitest";
import packageText from "../package.json?raw";
import lockText from "../package-lock.json?raw";

describe("the version", () => {
  it("is named by no package file of the front end", () => {
    const pkg = JSON.parse(packageText);
    const lock = JSON.parse(lockText);
    expect({ package: pkg.version, lock: lock.version, lockRoot: lock.packages[""].version }).toEqual({
      package: undefined,
      lock: undefined,
      lockRoot: undefined,
    });
  });
});

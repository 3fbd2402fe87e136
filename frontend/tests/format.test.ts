import { describe, expect, it } from "vitest";
import { errorText, failureCause, formatBytes, formatDuration, formatMinutes, providerDisplayName } from "../src/api/format";

describe("errorText", () => {
  it.each([
    [{ kind: "Config", code: "TAMSU-E001", message: "config: x", friendly: "Settings could not be read." }, "Settings could not be read. (TAMSU-E001)"],
    [{ kind: "Config", code: "", message: "config: x", friendly: "Settings could not be read." }, "Settings could not be read."],
    [{ kind: "Config", code: "TAMSU-E001", message: "config: x", friendly: "" }, "config: x"],
    [{ message: "only a message" }, "only a message"],
    ["plain text from the bridge", "plain text from the bridge"],
    [{ message: null }, "[object Object]"],
  ])("%j", (value, text) => expect(errorText(value)).toBe(text));
});

describe("failureCause", () => {
  it.each([
    [{ kind: "Provider", code: "TAMSU-E012", message: "provider: webhook returned 500 Internal Server Error: down", friendly: "The AI provider request failed" }, "webhook returned 500 Internal Server Error: down"],
    [{ kind: "Provider", message: "provider: update check: HTTP 503" }, "update check: HTTP 503"],
    ["POST http://x: connection refused", "POST http://x: connection refused"],
    [null, ""],
  ])("%j", (value, text) => expect(failureCause(value)).toBe(text));
});

describe("formatDuration", () => {
  it.each([
    [59.6, "1:00"],
    [3600, "1:00:00"],
    [3723, "1:02:03"],
    [245, "4:05"],
    [9, "0:09"],
    [0, "—"],
    [-3, "—"],
    [NaN, "—"],
    [undefined, "—"],
  ])("%s s", (s, text) => expect(formatDuration(s as number)).toBe(text));
});

describe("formatMinutes", () => {
  it.each([
    [20, "1m"],
    [2700, "45m"],
    [5400, "1h 30m"],
    [7200, "2h"],
    [7500, "2h 5m"],
    [0, "—"],
    [Infinity, "—"],
    [null, "—"],
  ])("%s s", (s, text) => expect(formatMinutes(s as number)).toBe(text));
});

describe("formatBytes", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [512 * 1024 * 1024, "512 MB"],
    [5 * 1024 ** 5, "5120 TB"],
    [0, "0 B"],
    [-1, "0 B"],
    [undefined, "0 B"],
  ])("%s bytes", (b, text) => expect(formatBytes(b as number)).toBe(text));
});

it("provider names", () => {
  expect(providerDisplayName("lm_studio")).toBe("LM Studio");
  expect(providerDisplayName("tamsu_gateway")).toBe("Tamsu Cloud (Internal use only)");
  expect(providerDisplayName("custom")).toBe("custom");
});

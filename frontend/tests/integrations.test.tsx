import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { IntegrationsSettings } from "../src/settings/IntegrationsSection";
import { editorStart, metaLine, payloadSummary, saveRequest, type Destination } from "../src/settings/integrations";
import { domHost } from "./domHost";
import { fakeShell, type Call } from "./fakeTransport";
import { typeInto } from "./reactHost";

const dest = (extra: Partial<Destination> = {}): Destination => ({
  id: "d1",
  name: "Team hook",
  enabled: true,
  kind: "webhook",
  webhook_url: "http://127.0.0.1:9/hook",
  auth_kind: "header",
  auth_header_name: "X-API-Key",
  payloads: { summary: true, notes: false, transcript: true },
  ...extra,
});

describe("destination rules", () => {
  it.each([
    [{ summary: true, notes: true, transcript: true }, "summary, notes, transcript"],
    [{ summary: false, notes: true, transcript: false }, "notes"],
    [{ summary: true, notes: false, transcript: true }, "summary, transcript"],
    [{ summary: false, notes: false, transcript: false }, "nothing"],
  ])("payloadSummary %j", (p, text) => expect(payloadSummary(p)).toBe(text));

  it.each<[Partial<Destination>, string]>([
    [{}, "webhook · http://127.0.0.1:9/hook · auth: header X-API-Key · sends: summary, transcript"],
    [{ auth_kind: "bearer", auth_header_name: null }, "webhook · http://127.0.0.1:9/hook · auth: bearer · sends: summary, transcript"],
    [{ auth_kind: "none", auth_header_name: null, payloads: { summary: false, notes: false, transcript: false } }, "webhook · http://127.0.0.1:9/hook · auth: none · sends: nothing"],
  ])("meta line %j", (extra, line) => expect(metaLine(dest(extra))).toBe(line));

  it("a new destination starts with no auth, summary only, enabled; an edit keeps the stored secret", () => {
    expect(editorStart()).toEqual({ name: "", url: "", enabled: true, auth: "none", headerName: "", headerValue: "", token: "", payloads: { summary: true, notes: false, transcript: false } });
    const f = editorStart(dest());
    expect(saveRequest(f, dest())).toEqual({ id: "d1", name: "Team hook", enabled: true, webhook_url: "http://127.0.0.1:9/hook", auth: { type: "keep" }, payloads: dest().payloads });
  });

  it.each([
    ["bearer", { type: "bearer", token: "T" }],
    ["header", { type: "header", name: "X-Key", value: "V" }],
    ["none", { type: "none" }],
  ] as const)("auth %s sends only its own secret", (auth, want) => {
    const f = { ...editorStart(), name: " n ", url: "u", auth, headerName: "X-Key", headerValue: "V", token: "T" };
    expect(saveRequest(f)).toMatchObject({ id: null, name: " n ", auth: want });
  });
});

describe("IntegrationsSettings", () => {
  const { host, render, settle, button } = domHost();
  let calls: Call[];
  let list: Destination[];
  let refuse: string | null;
  beforeEach(() => {
    list = [dest(), dest({ id: "d2", name: "Quiet", enabled: false, auth_kind: "none", auth_header_name: null, payloads: { summary: false, notes: false, transcript: false } })];
    refuse = null;
    calls = fakeShell({
      list_integrations: () => list,
      upsert_integration: (a) => {
        if (refuse) throw { kind: "Config", message: refuse };
        return a.req;
      },
      delete_integration: () => new Promise(() => undefined),
    });
  });
  const input = (placeholder: string) => host().querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`)!;
  const radio = (label: string) => [...host().querySelectorAll("label")].find((l) => l.textContent === label)!.querySelector("input")!;

  it("lists each destination with its badge and meta line", async () => {
    render(<IntegrationsSettings />);
    await settle();
    const rows = [...host().querySelectorAll(".dest-row")].map((r) => r.textContent);
    expect(rows[0]).toContain("Team hookwebhook · http://127.0.0.1:9/hook · auth: header X-API-Key · sends: summary, transcript");
    expect(rows[1]).toContain("disabledQuiet");
    expect(rows[1]).toContain("sends: nothing");
  });

  it("edit, switch to bearer, save refused: the message shows under the buttons and the fields stay; Cancel drops the typed token", async () => {
    render(<IntegrationsSettings />);
    await settle();
    act(() => host().querySelector<HTMLButtonElement>('[data-id="d1"] button')!.click());
    expect(host().querySelector(".dest-editor h3")!.textContent).toBe("Edit “Team hook”");
    expect(host().textContent).toContain("Currently using header “X-API-Key” — leave this to keep it");
    expect(radio(" keep current").checked).toBe(true);
    act(() => radio(" bearer token").click());
    typeInto(input("Bearer token"), "s3cret");
    refuse = "config: bearer token is empty";
    act(() => button("Save").click());
    await settle();
    expect(calls.find((c) => c.name === "upsert_integration")!.args.req.auth).toEqual({ type: "bearer", token: "s3cret" });
    expect(host().querySelector(".dest-editor__error")!.textContent).toBe("config: bearer token is empty");
    expect(input("Bearer token").value).toBe("s3cret");
    act(() => button("Cancel").click());
    expect(host().querySelector(".dest-editor")).toBeNull();
    act(() => host().querySelector<HTMLButtonElement>('[data-id="d1"] button')!.click());
    act(() => radio(" bearer token").click());
    expect(input("Bearer token").value).toBe("");
  });

  it("Save waits for a name and a URL that are not blank", async () => {
    render(<IntegrationsSettings />);
    await settle();
    act(() => button("+ Add destination").click());
    expect(host().querySelector(".dest-editor h3")!.textContent).toBe("New destination");
    expect([...host().querySelectorAll(".dest-editor label")].map((l) => l.textContent)).not.toContain(" keep current");
    typeInto(input("e.g. Zapier — meeting notes"), "   ");
    typeInto(input("https://hooks.example.com/webhooks/catch/123/abc"), "http://127.0.0.1:1/h");
    expect(button("Save").disabled).toBe(true);
    typeInto(input("e.g. Zapier — meeting notes"), " Hook ");
    expect(button("Save").disabled).toBe(false);
    expect(button("+ Add destination")).toBeUndefined();
  });

  it("delete asks, then holds Cancel while the delete runs", async () => {
    render(<IntegrationsSettings />);
    await settle();
    act(() => host().querySelectorAll<HTMLButtonElement>('[data-id="d2"] button')[1].click());
    const modal = document.querySelector(".modal")!;
    expect(modal.querySelector("h2")!.textContent).toBe('Delete destination "Quiet"?');
    act(() => [...modal.querySelectorAll("button")].find((b) => b.textContent === "Delete")!.click());
    await settle();
    const buttons = [...modal.querySelectorAll("button")];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
      ["Deleting…", true],
      ["Cancel", true],
    ]);
    act(() => (document.querySelector(".modal-backdrop") as HTMLElement).click());
    expect(document.querySelector(".modal")).not.toBeNull();
  });
});

import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ColorPicker } from "../src/components/tags/ColorPicker";
import { isHexColor, offersCreate, TAG_PALETTE } from "../src/components/tags/tagColors";
import { emptyMenuText, TagCombobox } from "../src/components/tags/TagCombobox";
import { TagSettingsDialog } from "../src/components/tags/TagSettingsDialog";
import { refreshTags, type Tag } from "../src/stores/tags";
import { ImportMeetingDialog } from "../src/views/library/ImportMeetingDialog";
import { importTitle, parseSpeakers } from "../src/views/library/importLogic";
import { domHost } from "./domHost";
import { fakeShell, type Call } from "./fakeTransport";
import { typeInto } from "./reactHost";

const { host, render, settle, button, $ } = domHost();
const tag = (id: string, name: string): Tag => ({ id, name, color_hex: "#F2A900", created_at_unix_seconds: 0, use_count: 2, prompt_md: "", vocab_md: "" });

describe("tag rules", () => {
  it.each([
    ["#abc", true],
    ["#ABCDEF", true],
    ["#abcd", false],
    ["abc123", false],
    ["#abcdeg", false],
    [" #abc", false],
  ])("hex %j → %j", (s, ok) => expect(isHexColor(s)).toBe(ok));

  it.each([
    ["", ["A"], false],
    ["   ", [], false],
    ["client", ["Client"], false],
    ["Clien", ["Client"], true],
    [" new ", [], true],
  ])("create entry for %j among %j: %j", (q, names, want) => expect(offersCreate(q, names)).toBe(want));

  it.each([
    [0, 0, false, "no tags yet — type a name to create one"],
    [2, 0, false, "all tags applied"],
    [2, 1, false, null],
    [0, 0, true, null],
    [2, 0, true, null],
  ])("%i tags, %i offered, creation %s: the list says %j", (tags, offered, creation, want) => expect(emptyMenuText(tags, offered, creation)).toBe(want));
});

describe("tag pieces", () => {
  let calls: Call[];
  beforeEach(async () => {
    calls = fakeShell({
      list_tags: () => [tag("t1", "Client"), tag("t2", "Project")],
      search_tags: ({ query }: { query: string }) => [tag("t1", "Client"), tag("t2", "Project")].filter((t) => t.name.toLowerCase().includes(query.toLowerCase())),
      create_tag: ({ req }: { req: { name: string; color_hex: string } }) => ({ ...tag("t9", req.name), color_hex: req.color_hex }),
      update_tag: ({ req }: { req: Tag }) => ({ ...tag("t1", "Client"), ...req }),
    });
    await refreshTags();
  });

  it("the colour field reports only valid hex and flags the rest", () => {
    const onChange = vi.fn();
    render(<ColorPicker value="#F2A900" onChange={onChange} />);
    const hex = $<HTMLInputElement>('input[placeholder="#RRGGBB"]')!;
    typeInto(hex, "#abc");
    expect(onChange).toHaveBeenLastCalledWith("#abc");
    expect(host().textContent).not.toContain("invalid hex");
    for (const bad of ["#abcd", "abc123"]) {
      onChange.mockClear();
      typeInto(hex, bad);
      expect(onChange).not.toHaveBeenCalled();
      expect(host().textContent).toContain("invalid hex");
    }
  });

  it("the combobox leaves out the meeting's tags, offers creation, and creates with the colour", async () => {
    const onPick = vi.fn();
    render(<TagCombobox exclude={["t2"]} onPick={onPick} />);
    await settle();
    const input = $<HTMLInputElement>(".tag-combobox__input")!;
    // Focus passing through opens nothing; a click does.
    act(() => input.focus());
    await settle();
    expect($(".tag-combobox__menu")).toBeNull();
    expect(input.getAttribute("aria-expanded")).toBe("false");
    act(() => input.click());
    await settle();
    expect([...host().querySelectorAll('[role="option"]')].map((o) => o.textContent)).toEqual(["Client2×"]);
    typeInto(input, "CLIENT");
    await settle();
    expect(host().textContent).not.toContain("+ create");
    typeInto(input, "Vendor");
    await settle();
    act(() => button('+ create "Vendor"').click());
    expect(host().textContent).toContain('Color for "Vendor"');
    // The form is beside the list, not an option of it: with no option left there is no list.
    expect($('[role="listbox"]')).toBeNull();
    const create = button("Create & add");
    act(() => create.focus());
    await act(async () => create.click());
    await settle();
    // The existing tags are all the first preset: the new one takes the next, so the two tell apart.
    expect(calls.find((c) => c.name === "create_tag")!.args).toEqual({ req: { name: "Vendor", color_hex: "#FFC13B" } });
    expect(onPick).toHaveBeenCalledWith(expect.objectContaining({ id: "t9", name: "Vendor" }));
    // The button went with the list: the field has the focus back, and the list stays shut.
    expect(document.activeElement).toBe(input);
    expect($(".tag-combobox__menu")).toBeNull();
  });

  it("with every tag on the meeting the list says so, is no empty listbox, and closes when the focus leaves", async () => {
    render(
      <>
        <TagCombobox exclude={["t1", "t2"]} onPick={() => undefined} />
        <button type="button">after</button>
      </>,
    );
    await settle();
    const input = $<HTMLInputElement>(".tag-combobox__input")!;
    act(() => input.focus());
    act(() => input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    await settle();
    expect($(".tag-combobox__menu")!.textContent).toBe("all tags applied");
    expect($('[role="listbox"]')).toBeNull();
    expect(document.getElementById(input.getAttribute("aria-controls")!)).not.toBeNull();
    act(() => button("after").focus());
    expect($(".tag-combobox__menu")).toBeNull();
  });

  it("the swatches are one radio group named by colour: one Tab stop, the arrows choose", () => {
    const onChange = vi.fn();
    render(<ColorPicker value={TAG_PALETTE[1]} onChange={onChange} />);
    const radios = [...host().querySelectorAll<HTMLElement>('[role="radiogroup"] [role="radio"]')];
    expect(radios.map((r) => r.getAttribute("aria-label"))).toEqual(["Gold", "Amber", "Indigo", "Navy", "Charcoal", "Brick red", "Green", "Stone grey"]);
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, 0, -1, -1, -1, -1, -1, -1]);
    expect(radios[1].getAttribute("aria-checked")).toBe("true");
    act(() => radios[1].focus());
    act(() => radios[1].dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
    expect(onChange).toHaveBeenLastCalledWith(TAG_PALETTE[2]);
    expect(document.activeElement).toBe(radios[2]);
  });

  it("the combobox from the keyboard: the arrows move the active option, Enter takes it, and Enter on the creation entry then creates", async () => {
    const onPick = vi.fn();
    render(<TagCombobox exclude={[]} onPick={onPick} />);
    await settle();
    const input = $<HTMLInputElement>(".tag-combobox__input")!;
    act(() => input.focus());
    await settle();
    const key = (k: string) => act(() => input.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    const options = () => [...host().querySelectorAll('[role="option"]')];
    key("ArrowDown");
    key("ArrowDown");
    const active = options().find((o) => o.getAttribute("aria-selected") === "true")!;
    expect(input.getAttribute("aria-activedescendant")).toBe(active.id);
    expect(active).toBe(options()[1]);
    const activeText = active.textContent!;
    key("Enter");
    expect(onPick).toHaveBeenCalledTimes(1);
    expect(activeText.startsWith(onPick.mock.calls[0][0].name)).toBe(true);
    typeInto(input, "Vendor");
    await settle();
    key("ArrowUp");
    key("Enter");
    expect(host().textContent).toContain('Color for "Vendor"');
    key("Enter");
    await settle();
    expect(calls.find((c) => c.name === "create_tag")!.args).toEqual({ req: { name: "Vendor", color_hex: "#FFC13B" } });
  });

  it("tag settings store the trimmed prompt and vocabulary", async () => {
    const onSaved = vi.fn();
    render(<TagSettingsDialog tag={tag("t1", "Client")} onClose={() => undefined} onSaved={onSaved} />);
    expect(host().textContent).toContain("Tag settings — Client");
    const [prompt, vocab] = [...host().querySelectorAll("textarea")] as HTMLTextAreaElement[];
    typeArea(prompt, "\n\n  Be brief.  \n\n");
    typeArea(vocab, "  NWL, Aurora \n");
    await act(async () => button("Save").click());
    expect(calls.find((c) => c.name === "update_tag")!.args).toEqual({ req: { id: "t1", prompt_md: "Be brief.", vocab_md: "NWL, Aurora" } });
    expect(onSaved).toHaveBeenCalled();
  });
});

function typeArea(el: HTMLTextAreaElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("import", () => {
  it.each([
    ["2.7", 2],
    ["3", 3],
    ["0", null],
    ["-2", null],
    ["abc", null],
    ["", null],
  ])("speakers %j send %j", (t, n) => expect(parseSpeakers(t)).toBe(n));

  it.each([
    ["  Sync ", "/x/memo.m4a", "Sync"],
    ["", "/x/memo.m4a", "memo.m4a"],
    ["", "C:\\a\\b.wav", "b.wav"],
    ["", null, "Imported meeting"],
  ])("title %j file %j → %j", (t, f, want) => expect(importTitle(t, f)).toBe(want));

  let calls: Call[];
  let quality = true;
  beforeEach(() => {
    quality = true;
    calls = fakeShell({
      list_tags: () => [],
      create_note_session: () => "note-1",
      "plugin:dialog|open": () => "/home/u/memo.m4a",
      import_audio_meeting: () => ({ session_id: "tamsu-import-9", duration_secs: 12, quality_ok: quality, quality_note: "Mostly silence" }),
    });
  });

  it("a notes-only meeting with a blank title sends null and no speakers field shows", async () => {
    const onCreated = vi.fn();
    render(<ImportMeetingDialog tags={[]} onClose={() => undefined} onCreated={onCreated} onImported={vi.fn()} />);
    expect(button("Create").disabled).toBe(true);
    typeArea(host().querySelector("textarea")!, "   ");
    expect(button("Create").disabled).toBe(true);
    expect(host().textContent).not.toContain("Speakers");
    typeArea(host().querySelector("textarea")!, "we met");
    await act(async () => button("Create").click());
    expect(calls.find((c) => c.name === "create_note_session")!.args).toEqual({ req: { title: null, notes_md: "we met", tag_ids: [] } });
    expect(onCreated).toHaveBeenCalledWith("note-1");
  });

  it("an audio import runs under the file name; rough audio asks first and Cancel leaves it", async () => {
    const onImported = vi.fn();
    const onClose = vi.fn();
    render(<ImportMeetingDialog tags={[]} onClose={onClose} onCreated={vi.fn()} onImported={onImported} />);
    await act(async () => button("Choose audio…").click());
    await settle();
    expect(host().textContent).toContain("memo.m4a");
    typeInto($<HTMLInputElement>('input[type="number"]')!, "2.7");
    await act(async () => button("Import & transcribe").click());
    expect(calls.find((c) => c.name === "import_audio_meeting")!.args.req).toMatchObject({ title: null, audio_path: "/home/u/memo.m4a", expected_speakers: 2 });
    expect(onImported).toHaveBeenCalledWith("tamsu-import-9", "memo.m4a");

    quality = false;
    onImported.mockClear();
    render(<ImportMeetingDialog key="again" tags={[]} onClose={onClose} onCreated={vi.fn()} onImported={onImported} />);
    await act(async () => button("Choose audio…").click());
    await settle();
    await act(async () => button("Import & transcribe").click());
    expect(host().textContent).toContain("Audio looks rough");
    expect(host().textContent).toContain("Mostly silence.");
    act(() => button("Cancel").click());
    expect(onClose).toHaveBeenCalled();
    expect(onImported).not.toHaveBeenCalled();
  });
});

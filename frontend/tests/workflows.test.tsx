import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { refreshTags } from "../src/stores/tags";
import { ConditionGroupEditor } from "../src/views/workflows/ConditionGroupEditor";
import { WorkflowEditor } from "../src/views/workflows/WorkflowEditor";
import { WorkflowsView } from "../src/views/workflows/WorkflowsView";
import {
  moveStep,
  newWorkflow,
  summaryLine,
  TRIGGER_WARNING,
  type ConditionNode,
  type Step,
  type Workflow,
} from "../src/views/workflows/workflowLogic";
import { domHost } from "./domHost";
import { fakeShell, type Call } from "./fakeTransport";
import { typeInto } from "./reactHost";

const leaf = (needle = "x"): ConditionNode => ({ type: "title_contains", needle });
const push = (id = "d1"): Step => ({ type: "push_integration", integration_id: id });
const prompt = (): Step => ({ type: "run_prompt", prompt_id: "p1", send_to_integration: null, write_to_dir: null });

describe("workflow rules", () => {
  it.each<[string, ConditionNode, Step[], string]>([
    ["empty root", { type: "all", children: [] }, [push(), push()], "When recording finalized · every recording · 2 steps"],
    ["a root that is a leaf", leaf(), [push()], "When recording finalized · 1 condition · 1 step"],
    ["three children, one a group", { type: "all", children: [leaf(), leaf(), { type: "any", children: [leaf(), leaf()] }] }, [], "When recording finalized · 3 conditions · 0 steps"],
  ])("summary: %s", (_, condition, actions, line) => expect(summaryLine({ trigger: "finalized", condition, actions })).toBe(line));

  it.each([
    ["deleted", "When recording deleted"],
    ["imported", "When session imported"],
    ["finalize_failed", "When processing failed"],
  ] as const)("summary names trigger %s", (trigger, start) => expect(summaryLine({ trigger, condition: leaf(), actions: [] })).toMatch(new RegExp(`^${start} · `)));

  it.each([
    [0, -1, ["a", "b", "c"]],
    [0, 1, ["b", "a", "c"]],
    [2, -1, ["a", "c", "b"]],
    [2, 1, ["a", "b", "c"]],
  ] as const)("moving step %i by %i gives %j", (i, d, want) => expect(moveStep(["a", "b", "c"], i, d)).toEqual(want));
});

const nest = (levels: number): ConditionNode => (levels === 0 ? { type: "any", children: [] } : { type: "any", children: [nest(levels - 1)] });

describe("condition editors", () => {
  const { host, render, settle } = domHost();
  beforeEach(async () => {
    fakeShell({ list_tags: () => [{ id: "t1", name: "Client", color_hex: "#abc", created_at_unix_seconds: 0, use_count: 1 }] });
    await refreshTags();
  });

  it("offers + group at depths 0 to 5 and not at 6", () => {
    render(<ConditionGroupEditor node={nest(6)} depth={0} contacts={[]} onChange={() => undefined} />);
    const groups = [...host().querySelectorAll<HTMLElement>(".wf-group")];
    expect(groups.map((g) => g.dataset.depth)).toEqual(["0", "1", "2", "3", "4", "5", "6"]);
    const offers = groups.map((g) => [...g.querySelector(":scope > .wf-group__add")!.querySelectorAll("button")].some((b) => b.textContent === "+ group"));
    expect(offers).toEqual([true, true, true, true, true, true, false]);
  });

  it.each<[string, ConditionNode, string, string | null]>([
    ["an empty tag", { type: "has_tag", tag_id: "" }, "tag is", "input"],
    ["a known tag", { type: "has_tag", tag_id: "t1" }, "tag isClient×", ".tag-chip"],
    ["a deleted tag", { type: "has_tag", tag_id: "gone" }, "tag ismissing tag", null],
    ["an empty person", { type: "has_participant", contact_id: "" }, "participant isChoose a person…Ada", "select"],
    ["a known person", { type: "has_participant", contact_id: "c1" }, "participant isChoose a person…Ada", "select"],
    ["an unknown person", { type: "has_participant", contact_id: "c9" }, "participant ismissing contact", null],
  ])("leaf: %s", async (_, node, text, control) => {
    render(<ConditionGroupEditor node={{ type: "all", children: [node] }} depth={0} contacts={[{ id: "c1", display_name: "Ada" }]} onChange={() => undefined} />);
    await settle();
    const l = host().querySelector(".wf-leaf")!;
    expect(l.textContent).toBe(text);
    if (control) expect(l.querySelector(control)).not.toBeNull();
    else expect(l.querySelectorAll("input, select, button")).toHaveLength(0);
  });

  it("a leaf edit rebuilds its ancestors; ✕ drops a child; + condition appends a leaf", () => {
    let tree: ConditionNode = { type: "all", children: [{ type: "any", children: [leaf("a")] }, leaf("b")] };
    const draw = () => render(<ConditionGroupEditor node={tree} depth={0} contacts={[]} onChange={(n) => ((tree = n), draw())} />);
    draw();
    typeInto(host().querySelector<HTMLInputElement>(".wf-group--nested input")!, "spec");
    expect(tree).toEqual({ type: "all", children: [{ type: "any", children: [leaf("spec")] }, leaf("b")] });
    act(() => host().querySelectorAll<HTMLButtonElement>(":scope > .wf-group > .wf-group__child > .wf-remove")[1].click());
    expect(tree).toEqual({ type: "all", children: [{ type: "any", children: [leaf("spec")] }] });
    const rootAdd = () => [...host().querySelectorAll<HTMLButtonElement>(":scope > .wf-group > .wf-group__add button")];
    act(() => rootAdd().find((b) => b.textContent === "+ condition")!.click());
    act(() => rootAdd().find((b) => b.textContent === "Title contains")!.click());
    expect(tree).toEqual({ type: "all", children: [{ type: "any", children: [leaf("spec")] }, leaf("")] });
  });
});

describe("WorkflowEditor", () => {
  const { host, render, settle, button } = domHost();
  let calls: Call[];
  let refuse: string | null;
  const dests = [{ id: "d1", name: "Team hook" }];
  const stored: Workflow = {
    id: "w1",
    name: "Specs",
    enabled: false,
    trigger: "finalized",
    condition: { type: "all", children: [leaf("spec")] },
    actions: [prompt(), push()],
    created_at_unix_seconds: 1700000000,
  };
  beforeEach(() => {
    refuse = null;
    calls = fakeShell({
      list_tags: () => [],
      workflow_upsert: (a) => {
        if (refuse) throw { kind: "Config", message: refuse };
        return a.req;
      },
    });
  });
  const upserts = () => calls.filter((c) => c.name === "workflow_upsert").map((c) => c.args.req);
  const stepTexts = () => [...host().querySelectorAll(".wf-step")].map((s) => s.getAttribute("data-kind"));

  it("saves the edited record whole, with the fields it did not touch as they came", async () => {
    let saved = 0;
    render(<WorkflowEditor workflow={{ ...stored, extra: 7 } as Workflow} prompts={[{ id: "p1", name: "Spec" }]} destinations={dests} contacts={[]} onSaved={() => saved++} onCancel={() => undefined} />);
    expect(host().querySelector("h2")!.textContent).toBe("Edit “Specs”");
    typeInto(host().querySelector<HTMLInputElement>('input[placeholder="e.g. Client A design specs"]')!, "Specs v2");
    act(() => host().querySelectorAll<HTMLButtonElement>('button[title="Move down"]')[0].click());
    expect(stepTexts()).toEqual(["push_integration", "run_prompt"]);
    expect((host().querySelectorAll<HTMLButtonElement>('button[title="Move up"]')[0]).disabled).toBe(true);
    expect((host().querySelectorAll<HTMLButtonElement>('button[title="Move down"]')[1]).disabled).toBe(true);
    act(() => button("Save").click());
    await settle();
    expect(upserts()).toEqual([{ ...stored, extra: 7, name: "Specs v2", actions: [push(), prompt()] }]);
    expect(saved).toBe(1);
  });

  it("the trigger rule: a run-prompt step blocks Save on another trigger, and + step offers only sends", async () => {
    render(<WorkflowEditor workflow={stored} prompts={[]} destinations={dests} contacts={[]} onSaved={() => undefined} onCancel={() => undefined} />);
    const trigger = host().querySelector<HTMLSelectElement>('select[aria-label="Trigger"]')!;
    const pick = (v: string) => act(() => {
      trigger.value = v;
      trigger.dispatchEvent(new Event("change", { bubbles: true }));
    });
    pick("deleted");
    expect(button("Save").disabled).toBe(true);
    expect(host().textContent).toContain(TRIGGER_WARNING);
    act(() => button("+ step").click());
    expect([...host().querySelectorAll(".wf-steps__add button")].map((b) => b.textContent)).toEqual(["Send to integration"]);
    expect(host().textContent).toContain("Sends event details only (recording content isn't available for this trigger).");
    pick("finalized");
    expect(button("Save").disabled).toBe(false);
    expect(host().textContent).not.toContain(TRIGGER_WARNING);
  });

  it("a send step without destinations stores an empty id; a refusal keeps every edit and shows the text", async () => {
    render(<WorkflowEditor workflow={newWorkflow()} prompts={[]} destinations={[]} contacts={[]} onSaved={() => undefined} onCancel={() => undefined} />);
    expect(host().querySelector("h2")!.textContent).toBe("New workflow");
    act(() => button("+ step").click());
    act(() => button("Send to integration").click());
    expect(host().textContent).toContain("No destinations — add one in Settings → Integrations.");
    refuse = "config: workflow needs a name";
    act(() => button("Save").click());
    await settle();
    expect(host().querySelector(".wf-editor__error")!.textContent).toBe("config: workflow needs a name");
    expect(upserts()[0].actions).toEqual([{ type: "push_integration", integration_id: "" }]);
    expect(stepTexts()).toEqual(["push_integration"]);
    expect(button("Save").disabled).toBe(false);
  });
});

describe("WorkflowsView", () => {
  const { host, render, settle, button } = domHost();
  let list: Workflow[];
  let calls: Call[];
  beforeEach(() => {
    list = [
      { ...newWorkflow(), id: "a", name: "On", actions: [push()] },
      { ...newWorkflow(), id: "b", name: "Off", enabled: false, trigger: "deleted", condition: leaf(), actions: [push()] },
    ];
    calls = fakeShell({
      list_tags: () => [],
      workflows_list: () => list,
      list_prompts: () => [],
      list_integrations: () => [],
      list_contacts: () => [],
      workflow_upsert: (a) => {
        list = list.map((w) => (w.id === a.req.id ? a.req : w));
        return a.req;
      },
    });
  });

  it("splits the list into Active and Inactive; the Enabled box flips a copy and reloads", async () => {
    render(<WorkflowsView />);
    await settle();
    const names = (which: string) => [...host().querySelectorAll(`[data-list=${which}] .wf-row__name`)].map((e) => e.textContent);
    expect([names("active"), names("inactive")]).toEqual([["On"], ["Off"]]);
    expect(host().querySelector('[data-id="b"] .wf-row__summary')!.textContent).toBe("When recording deleted · 1 condition · 1 step");
    act(() => host().querySelector<HTMLInputElement>('[data-id="a"] input[type=checkbox]')!.click());
    await settle();
    expect(calls.find((c) => c.name === "workflow_upsert")!.args.req).toEqual({ ...list[0], enabled: false });
    expect([names("active"), names("inactive")]).toEqual([[], ["On", "Off"]]);
    expect(host().querySelector("[data-list=active]")!.textContent).toBe("None.");
    // The editor replaces the list and hides "New workflow".
    act(() => button("New workflow").click());
    expect(host().querySelector(".wf-editor")).not.toBeNull();
    expect(host().querySelector(".wf-row")).toBeNull();
    expect([...host().querySelectorAll("button")].some((b) => b.textContent === "New workflow")).toBe(false);
  });
});

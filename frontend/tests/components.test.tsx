import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../src/components/ConfirmDialog";
import { landFocus } from "../src/components/focusLanding";
import { MarkdownView } from "../src/components/MarkdownView";
import { NoticeStack } from "../src/components/NoticeStack";
import { currentNotices, dismissNotice, showNotice } from "../src/stores/notices";
import { typeInto as type, useReactHost } from "./reactHost";

const h = useReactHost();
const render = (el: JSX.Element) => act(() => h.root.render(el));

describe("ConfirmDialog", () => {
  it.each([
    ["delete", true],
    ["DELETE ", true],
    ["DELETE", false],
  ])("typed %j leaves confirm disabled: %s", (typed, disabled) => {
    render(<ConfirmDialog title="Delete" typedConfirm="DELETE" danger onCancel={() => {}} onConfirm={() => {}} />);
    const input = h.host.querySelector("input")!;
    expect(document.activeElement).toBe(input);
    type(input, typed);
    expect(h.host.querySelector<HTMLButtonElement>(".btn--primary")!.disabled).toBe(disabled);
  });

  it.each([
    ["delete", 0],
    ["DELETE ", 0],
    ["DELETE", 1],
  ])("Enter in the field with %j typed confirms %i time(s)", async (typed, times) => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="Delete" typedConfirm="DELETE" danger onCancel={() => {}} onConfirm={onConfirm} />);
    const input = h.host.querySelector("input")!;
    type(input, typed);
    await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(onConfirm).toHaveBeenCalledTimes(times);
  });

  it("a dialog for what cannot be undone opens on Cancel, so a second Enter does not confirm", () => {
    render(<ConfirmDialog title="Split here?" confirmLabel="Split here" focusCancel onCancel={() => {}} onConfirm={() => {}} />);
    expect(document.activeElement?.textContent).toBe("Cancel");
  });

  it("a failing confirm shows its message and can be tried again; a success stays busy", async () => {
    const onConfirm = vi.fn().mockRejectedValueOnce({ message: "disk full" }).mockResolvedValueOnce(undefined);
    render(<ConfirmDialog title="Save" onCancel={() => {}} onConfirm={onConfirm} />);
    const ok = h.host.querySelector<HTMLButtonElement>(".btn--primary")!;
    expect(document.activeElement).toBe(ok);
    await act(async () => ok.click());
    expect(h.host.querySelector(".modal__error")!.textContent).toBe("disk full");
    await act(async () => ok.click());
    expect(ok.textContent).toBe("Working…");
    expect(h.host.querySelector<HTMLButtonElement>(".modal__actions .btn:not(.btn--primary)")!.disabled).toBe(true);
  });

  it("an empty cancel label hides the cancel button; the backdrop cancels", () => {
    const onCancel = vi.fn();
    render(<ConfirmDialog title="Note" cancelLabel="" onCancel={onCancel} onConfirm={() => {}} />);
    expect(h.host.querySelectorAll(".modal__actions button")).toHaveLength(1);
    act(() => h.host.querySelector<HTMLElement>(".modal")!.click());
    expect(onCancel).not.toHaveBeenCalled();
    act(() => h.host.querySelector<HTMLElement>(".modal-backdrop")!.click());
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe("landFocus", () => {
  const button = (text: string) => {
    const b = document.createElement("button");
    b.textContent = text;
    h.host.appendChild(b);
    return b;
  };
  const changes = () => new Promise((r) => setTimeout(r, 0));

  it("waits while the focus is somewhere, and for a target drawn later; the focus dropped, the target takes it", async () => {
    const opener = button("opener");
    opener.focus();
    landFocus(() => h.host.querySelector<HTMLElement>(".next"));
    button("unrelated");
    await changes();
    expect(document.activeElement).toBe(opener);
    opener.remove();
    await changes();
    const next = button("next");
    next.className = "next";
    await changes();
    expect(document.activeElement).toBe(next);
    // Redrawn once more (a second reload), the new one takes it again.
    next.remove();
    const again = button("next");
    again.className = "next";
    await changes();
    expect(document.activeElement).toBe(again);
  });

  it.each(["keydown", "pointerdown"])("ends at the user's next %s", async (kind) => {
    landFocus(() => h.host.querySelector<HTMLElement>(".next"));
    window.dispatchEvent(new Event(kind));
    button("next").className = "next";
    await changes();
    expect(document.activeElement).toBe(document.body);
  });
});

describe("NoticeStack", () => {
  beforeEach(() => currentNotices().forEach((n) => dismissNotice(n.id)));

  it("renders severity classes, progress, actions and dismiss without reaching the notice", () => {
    const clicked = vi.fn();
    const action = vi.fn();
    render(<NoticeStack />);
    expect(h.host.querySelector(".bgfin-stack")).toBeNull();
    act(() => {
      showNotice({ id: "w", severity: "working", title: "Working" });
      showNotice({ id: "e", severity: "error", title: "Failed", progress: 1.7, onClick: clicked, actions: [{ label: "Retry", onClick: action }] });
      showNotice({ id: "i", severity: "info", title: "Info" });
    });
    const toasts = [...h.host.querySelectorAll<HTMLElement>(".bgfin-toast")];
    expect(toasts.map((t) => t.className)).toEqual([
      "bgfin-toast bgfin-toast--working",
      "bgfin-toast bgfin-toast--stuck bgfin-toast--clickable",
      "bgfin-toast bgfin-toast--working",
    ]);
    expect(toasts[0].querySelector(".bgfin-toast__bar--indeterminate")).not.toBeNull();
    expect(toasts[1].querySelector<HTMLElement>(".bgfin-toast__bar")!.style.width).toBe("100%");
    expect(toasts[2].querySelector(".bgfin-toast__track")).toBeNull();
    act(() => toasts[1].querySelector<HTMLElement>(".bgfin-action")!.click());
    expect(action).toHaveBeenCalledOnce();
    expect(clicked).not.toHaveBeenCalled();
    act(() => toasts[1].querySelector<HTMLElement>(".toast-dismiss")!.click());
    expect(clicked).not.toHaveBeenCalled();
    expect(currentNotices().map((n) => n.id)).toEqual(["w", "i"]);
  });

  it("on Settings shows only the notices that need the user, and leaves the page room while drawn", () => {
    render(<NoticeStack settings />);
    act(() => {
      showNotice({ id: "w", severity: "working", title: "Working" });
      showNotice({ id: "d", severity: "done", title: "Done" });
      showNotice({ id: "i", severity: "info", title: "Info" });
    });
    expect(h.host.querySelector(".bgfin-stack")).toBeNull();
    expect(document.documentElement.style.getPropertyValue("--notice-room")).toBe("");
    act(() => showNotice({ id: "x", severity: "warning", title: "Mic muted" }));
    expect([...h.host.querySelectorAll(".bgfin-toast__title")].map((e) => e.textContent)).toEqual(["Mic muted"]);
    expect(document.documentElement.style.getPropertyValue("--notice-room")).toMatch(/px$/);
    act(() => dismissNotice("x"));
    expect(document.documentElement.style.getPropertyValue("--notice-room")).toBe("");
  });
});

it("MarkdownView never renders markup from the text", () => {
  render(<MarkdownView markdown={"# T\n<img src=x onerror=alert(1)> **b**"} mono />);
  expect(h.host.querySelector(".markdown-view.markdown-view--mono")).not.toBeNull();
  expect(h.host.querySelector("img")).toBeNull();
  expect(h.host.querySelector("h1")!.textContent).toBe("T");
  expect(h.host.querySelector("p")!.innerHTML).toBe("&lt;img src=x onerror=alert(1)&gt; <strong>b</strong>");
});

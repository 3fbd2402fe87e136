import { Editor } from "@tiptap/core";
import { describe, expect, it } from "vitest";
import { editorMarkdown, notesExtensions } from "../src/components/notesExtensions";

const roundTrip = (md: string) => {
  const e = new Editor({ extensions: notesExtensions(), content: md });
  const out = editorMarkdown(e);
  const html = e.getHTML();
  e.destroy();
  return { out, html };
};

describe("notes Markdown round trip", () => {
  it.each([
    ["a single line break is a hard break", "one\ntwo", "one\ntwo"],
    ["'*' bullets come back as '-'", "* a\n* b", "- a\n- b"],
    ["raw HTML stays text", "<b>x</b>", "<b>x</b>"],
    ["a table stays a table", "| a | b |\n| --- | --- |\n| 1 | 2 |", "| a | b |\n| --- | --- |\n| 1 | 2 |"],
    ["bare links stay links", "**bold** https://example.org", "**bold** <https://example.org>"],
  ])("%s", (_n, md, want) => expect(roundTrip(md).out.replace(/\\\n/g, "\n").trimEnd()).toBe(want));

  it("a line break is drawn as <br>", () => expect(roundTrip("one\ntwo").html).toContain("<br>"));
  it("HTML is never drawn as elements", () => expect(roundTrip("<b>x</b>").html).not.toContain("<b>"));
  it("javascript: addresses never become links", () => expect(roundTrip("[x](javascript:alert(1))").html).not.toContain("href"));
});

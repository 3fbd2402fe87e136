import { act } from "react";
import { describe, expect, it } from "vitest";
import {
  emptyResultHint,
  groupedText,
  groups,
  labelDialogVoiceprints,
  missingInvitees,
  needsReview,
  parseExpectedCount,
  rowLine,
  sections,
  sortVoiceprints,
  speakerOf,
  type Speaker,
} from "../src/views/speakers/speakersLogic";
import { AddParticipantDialog } from "../src/views/speakers/AddParticipantDialog";
import { SpeakersEditor } from "../src/views/speakers/SpeakersEditor";
import { domHost } from "./domHost";
import { failingShell } from "./failingShell";

const sp = (o: Partial<Speaker>): Speaker => speakerOf({ cluster_id: 0, display_name: "Speaker 1", side: "remote", ...o });

describe("needsReview and the three sections", () => {
  it.each([
    ["unlabelled", { is_user_labeled: false }, true, "review"],
    ["unlabelled with a strong match", { is_user_labeled: false, match_confidence: 0.95, voiceprint_id: "v" }, true, "review"],
    ["labelled at 0.65", { is_user_labeled: true, match_confidence: 0.65, voiceprint_id: "v" }, true, "review"],
    ["labelled at 0.69", { is_user_labeled: true, match_confidence: 0.69 }, true, "review"],
    ["labelled at 0.7 with a voiceprint", { is_user_labeled: true, match_confidence: 0.7, voiceprint_id: "v" }, false, "matched"],
    ["labelled, no confidence, a voiceprint", { is_user_labeled: true, voiceprint_id: "v" }, false, "matched"],
    ["labelled at 0.7 without a voiceprint", { is_user_labeled: true, match_confidence: 0.7 }, false, "manual"],
    ["labelled, nothing else", { is_user_labeled: true }, false, "manual"],
  ])("%s", (_, o, review, section) => {
    const s = sp(o as Partial<Speaker>);
    expect(needsReview(s)).toBe(review);
    expect(sections([s]).map((x) => x.key)).toEqual([section]);
  });

  it("sections come in their order, rows in the answer's order, empty ones left out", () => {
    const list = [
      sp({ cluster_id: 1, is_user_labeled: true }),
      sp({ cluster_id: 2 }),
      sp({ cluster_id: 3, is_user_labeled: true }),
      sp({ cluster_id: 4 }),
    ];
    expect(sections(list).map((s) => [s.key, s.speakers.map((x) => x.cluster_id)])).toEqual([
      ["review", [2, 4]],
      ["manual", [1, 3]],
    ]);
  });

  it.each([
    ["only remote voices: one group without a title", ["remote", "remote"], [[null, 2]]],
    ["one room voice: both titles, even an empty Remote", ["room"], [["Your room", 1], ["Remote", 0]]],
    ["both sides", ["remote", "room", "remote"], [["Your room", 1], ["Remote", 2]]],
  ])("%s", (_, sides, want) => {
    const g = groups(sides.map((side, i) => sp({ cluster_id: i, side })));
    expect(g.map((x) => [x.title, x.speakers.length])).toEqual(want);
  });
});

describe("the count field", () => {
  it.each([
    ["", null],
    ["  ", null],
    ["4", 4],
    [" 2 ", 2],
    ["3.5", null],
    ["0", null],
    ["-2", null],
    ["abc", null],
    ["1e1", 10],
  ])("%j is sent as %j", (text, n) => expect(parseExpectedCount(text)).toBe(n));
});

describe("invitees not yet present", () => {
  const invitees = [
    { display_name: "Ana Lima", role: "other" },
    { display_name: "bo@example.com", role: "other" },
    { display_name: "Speaker 2", role: "other" },
    { display_name: "Me Myself", role: "self" },
    { display_name: "   ", role: "other" },
    { display_name: "Cy", role: "other" },
  ];
  it.each([
    ["nobody known", [], ["Ana Lima", "bo@example.com", "Speaker 2", "Cy"]],
    ["a user-given name in another case, with blanks", [sp({ display_name: "  ana LIMA ", is_user_labeled: true })], ["bo@example.com", "Speaker 2", "Cy"]],
    ["a name that is only an unlabelled speaker's generic one", [sp({ display_name: "Speaker 2" })], ["Ana Lima", "bo@example.com", "Speaker 2", "Cy"]],
    ["an e-mail of any speaker, case and blanks aside", [sp({ email: " BO@Example.com " })], ["Ana Lima", "Speaker 2", "Cy"]],
  ])("%s", (_, speakers, shown) => expect(missingInvitees(invitees, speakers).map((i) => i.display_name)).toEqual(shown));
});

describe("texts", () => {
  it.each([
    ["mic", /^No voices found on your microphone track\. If this was a regular call, set "Voices on" to Others \(Attendees\) and try again\.$/],
    ["others", /^No voices found in the system audio \(the remote side of a call\)\. For an in-person recording, set "Voices on" to Local mic and try again\.$/],
    ["both", /^No voices found on either track\. The recording may be silent — Tamsu needs at least one clear ~1-second utterance\.$/],
    ["auto", /^No voices found in this recording\. If people were in the room with you, set "Voices on" to Local mic; for a regular call, Others \(Attendees\)\.$/],
  ] as const)("the empty-result hint for %s", (choice, re) => expect(emptyResultHint(choice)).toMatch(re));

  it.each([
    [1, 1, "Grouped 1 voice (1 segment)."],
    [2, 5, "Grouped 2 voices (5 segments)."],
    [3, 0, "Grouped 3 voices (0 segments)."],
  ])("%i voices, %i segments", (v, s, text) => expect(groupedText(v, s)).toBe(text));

  it.each([
    [{ email: "a@x.org", match_confidence: 0.654, voiceprint_id: "v" }, "a@x.org · match 65% · linked"],
    [{ email: null, match_confidence: 1.4, voiceprint_id: null }, "match 100%"],
    [{ email: "", match_confidence: -0.2, voiceprint_id: null }, "match 0%"],
    [{ email: null, match_confidence: null, voiceprint_id: null }, ""],
  ])("row line of %j", (s, line) => expect(rowLine(s)).toBe(line));

  it("voiceprints sort by base letters; the label dialog leaves out any “me”", () => {
    const list = sortVoiceprints([
      { id: "3", display_name: "émile", email: null },
      { id: "1", display_name: " ME ", email: null },
      { id: "2", display_name: "Bea", email: "b@x.org" },
      { id: "4", display_name: "adam" },
      "junk",
    ]);
    expect(list.map((v) => v.display_name)).toEqual([" ME ", "adam", "Bea", "émile"]);
    expect(labelDialogVoiceprints(list).map((v) => v.id)).toEqual(["4", "2", "3"]);
  });
});

describe("SpeakersEditor", () => {
  const { render, settle, $, button, host } = domHost();
  const speakers = [
    sp({ cluster_id: 0, display_name: "Speaker 1", side: "room" }),
    sp({ cluster_id: 1, display_name: "Ada", is_user_labeled: true, match_confidence: 0.9, voiceprint_id: "v1", email: "ada@x.org" }),
  ];

  it("draws the groups and sections; a grouping of 0 voices on both shows the hint and no success line", async () => {
    let changed = 0;
    const calls = failingShell({ list_session_speakers: () => speakers, diarize_session: () => ({ speakers: 0, segments_labeled: 0 }) });
    render(<SpeakersEditor sessionId="s1" invitees={[]} onChanged={() => void changed++} />);
    await settle();
    expect([...host().querySelectorAll(".side-group__title")].map((e) => e.textContent)).toEqual(["Your room", "Remote"]);
    expect([...host().querySelectorAll(".participant-section__title")].map((e) => e.textContent)).toEqual(["Needs review", "Voice Matched"]);
    expect($('[data-cluster="1"] .participant-row__meta')!.textContent).toBe("ada@x.org · match 90% · linked");
    const select = $<HTMLSelectElement>(".speakers__track select")!;
    act(() => {
      select.value = "both";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    act(() => button("Re-diarize").click());
    await settle();
    await settle();
    expect(calls.find((c) => c.name === "diarize_session")!.args).toEqual({ sessionId: "s1", expectedSpeakers: null, track: "both" });
    expect($(".speakers__error")!.textContent).toMatch(/^No voices found on either track/);
    expect($(".speakers__success")).toBeNull();
    expect(changed).toBe(1);
  });
});

describe("speaker reads that fail say why", () => {
  const { render, settle, $, host } = domHost();
  const locked = () => {
    throw "vault is locked";
  };

  it("a speaker list that cannot be read is not shown as no participants", async () => {
    failingShell({ list_session_speakers: locked });
    render(<SpeakersEditor sessionId="s1" invitees={[]} onChanged={() => undefined} />);
    await settle();
    expect($(".speakers__empty .speakers__error")!.textContent).toBe("Could not load the speakers: vault is locked");
    expect(host().textContent).not.toContain("No participants matched yet");
  });

  it("known voices that cannot be read are not shown as none", async () => {
    failingShell({ list_voiceprints: locked });
    render(<AddParticipantDialog sessionId="s1" initialName="" onClose={() => undefined} onSaved={() => undefined} />);
    await settle();
    expect($(".modal__error")!.textContent).toBe("Could not load the known voices: vault is locked");
  });
});

describe("SpeakersEditor joins a running grouping", () => {
  const { render, settle, button } = domHost();

  it("a grouping started elsewhere shows as running; Re-diarize joins it with no second command", async () => {
    let finish: (v: unknown) => void = () => undefined;
    const calls = failingShell({
      list_session_speakers: () => [{ cluster_id: 0, display_name: "Speaker 1", side: "remote" }],
      diarize_session: () => new Promise((r) => (finish = r)),
    });
    const { diarizeOnce } = await import("../src/stores/diarize");
    const elsewhere = diarizeOnce("s9", "Sync", null, null);
    await settle();
    render(<SpeakersEditor sessionId="s9" invitees={[]} onChanged={() => undefined} />);
    await settle();
    expect(button("Diarizing…").disabled).toBe(true);
    const joined = diarizeOnce("s9", "Sync", 3, "both");
    finish({ speakers: 2, segments_labeled: 7 });
    expect(await joined).toEqual(await elsewhere);
    await settle();
    expect(calls.filter((c) => c.name === "diarize_session")).toHaveLength(1);
    expect(button("Re-diarize").disabled).toBe(false);
  });
});

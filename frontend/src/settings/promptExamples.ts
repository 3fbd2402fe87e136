// What each built-in prompt writes, shown before it is run: all six about one invented meeting, the
// go/no-go review of the Fernbrook pilot of a shift-planning app.

const SUMMARIZER = `**TL;DR:** You agreed to extend the Fernbrook pilot by two weeks to 40 nurses and ship the offline fix first; go/no-go moves to March 14.

## Action items
- **Priya** — ship the offline sync fix to the pilot ward (by March 3)
- **Marco** — recruit 15 more nurses from the night shift (by March 5)
- **You** — send the extended pilot plan to Fernbrook's ward manager (by Friday)

## Decisions
- The pilot runs two more weeks, ending March 14.
- Shift swaps stay manager-approved during the pilot.

## Open questions
- Does Fernbrook's IT team accept push notifications on personal phones?
- Who pays for the extra tablets at the nurses' station?

## Key topics
- Sync failures in the basement ward (12 reports in week one)
- Adoption: 22 of 25 nurses active, swaps down from 3 days to 6 hours
- Pricing for the full rollout`;

const ZOOM = `## Executive summary
The team reviewed the first three weeks of the Fernbrook pilot. Adoption is strong, but offline sync failures in the basement ward put trust at risk, so the pilot is extended two weeks while the fix ships, with the go/no-go decision moved to March 14.

## Pilot results
Marco walked through the numbers: 22 of the 25 nurses use the app every week, and a shift swap now takes about six hours instead of three days. The ward manager has asked to keep the app after the pilot, which the team read as the clearest signal so far.

## Offline sync
Priya explained that the basement ward loses signal, and twelve edits were lost in the first week. Her fix queues changes on the device and replays them; it is in testing and should reach the ward by March 3.

## Next phase
The group agreed to widen the pilot to 40 nurses, adding the night shift, before talking about pricing for the full rollout.

## Action items
- Priya ships the offline sync fix by March 3.
- Marco recruits 15 night-shift nurses by March 5.
- Send the extended plan to the ward manager by Friday.`;

const OTTER = `## Chapter summary
The meeting opened with the pilot's numbers: 22 of 25 nurses are active and shift swaps take hours instead of days. The discussion then turned to the offline sync failures in the basement ward, where edits were lost, and Priya presented a queued-replay fix due March 3. It closed with the decision to extend the pilot by two weeks and add the night shift before any pricing talk.

## Adoption
- 22 of 25 nurses active weekly
- Swap time down from 3 days to about 6 hours
- The ward manager wants to keep the app

## Offline sync
- 12 lost edits in week one, all in the basement ward
- Fix: queue edits on the device and replay them on reconnect
- In testing, due on the ward March 3

## Next phase
- Pilot extended to March 14
- 15 more nurses from the night shift
- Pricing discussed only after the go/no-go

## Action items
- Priya: ship the sync fix by March 3
- Marco: recruit night-shift nurses by March 5
- Send the extended plan to the ward manager by Friday`;

const coaching = (assessment: string, strengths: string[], improvements: string[]) =>
  [assessment, "", "## Strengths", ...strengths.map((s) => `- ${s}`), "", "## Improvements", ...improvements.map((s) => `- ${s}`)].join("\n");

const PM = coaching(
  "You ran a clear status review of the Fernbrook pilot: you named the sync failures as the one red item, tied the extension to a date and left with owners for every next step. The weak spot was the tablet budget, which ended the meeting without an owner.",
  [
    'You opened with a clear status: "Adoption is green, sync is red" before any detail.',
    "You gave every action item an owner and a date (Priya, March 3; Marco, March 5).",
    "You closed the loop on last week's question about swap approvals.",
  ],
  [
    'When the tablets came up you said "we\'ll figure it out": name an owner and a by-when.',
    "The sync history ran ten minutes before the decision needed was stated; lead with the ask.",
    "Confirm the new go/no-go date with the ward manager in writing, not only in the room.",
  ],
);

const CONSULTANT = coaching(
  "You framed the review around one recommendation, extend the pilot two weeks, and backed it with adoption and failure numbers. The structure held until the pricing question, where the discussion drifted and you did not bring it back to the recommendation.",
  [
    'You led with the recommendation ("extend, fix sync first") and then gave the evidence.',
    'You grouped the risks into three named buckets: "reliability, adoption, cost".',
    "You pushed back on an early pricing talk with the data on night-shift coverage.",
  ],
  [
    "The cost bucket overlapped with adoption; keep the categories distinct.",
    "You stated the ward manager's wish to keep the app as a fact; anchor it to what she said.",
    'Phrases like "I think maybe" weakened a recommendation you were sure of.',
  ],
);

const TEAM_LEAD = coaching(
  "You let Priya and Marco carry their parts of the review and asked before deciding. The team left motivated, though Marco's concern about night-shift recruiting was cut short and not picked up again.",
  [
    'You asked Priya "What have you tried so far?" before suggesting anything.',
    "You thanked Marco by name for the adoption numbers and said what they changed.",
    "You delegated the recruiting with an outcome: 15 nurses, night shift, by March 5.",
  ],
  [
    "You cut Marco off mid-sentence about night-shift staffing; come back to it.",
    '"Good job everyone" at the end was vague; name the behaviour and its impact.',
    "Invite disagreement on the extension before deciding, not after.",
  ],
);

export const PROMPT_EXAMPLES: Readonly<Record<string, string>> = {
  "builtin:tamsu": SUMMARIZER,
  "builtin:zoom": ZOOM,
  "builtin:otter": OTTER,
  "builtin:pm": PM,
  "builtin:consultant": CONSULTANT,
  "builtin:teamlead": TEAM_LEAD,
};

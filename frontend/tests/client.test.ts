import { expect, it } from "vitest";
import { fakeShell } from "./fakeTransport";
import { api } from "../src/api/client";

const calls = fakeShell({ recording_resume_finalize: () => null, set_session_speaker_label: () => null, search_sessions: () => [], diarize_session: () => ({ speakers: 2, segments_labeled: 5 }) });

it("arguments as the commands take them", async () => {
  await api.recordingResumeFinalize({ session_id: "s", skip_label_gate: false });
  await api.setSessionSpeakerLabel("s", 3, "Ann");
  await api.searchSessions({ query: "q", tag_ids: undefined });
  await api.diarizeSession("s");
  expect(calls.map((c) => [c.name, c.args])).toEqual([
    ["recording_resume_finalize", { req: { session_id: "s", skip_label_gate: true } }],
    ["set_session_speaker_label", { sessionId: "s", clusterId: 3, displayName: "Ann", email: null }],
    ["search_sessions", { req: { query: "q" } }],
    ["diarize_session", { sessionId: "s", expectedSpeakers: null, track: null }],
  ]);
});

it("a command that is not available rejects with the dispatcher's error", async () => {
  await expect(api.listSessions()).rejects.toBe("list_sessions is not available in this build yet");
});

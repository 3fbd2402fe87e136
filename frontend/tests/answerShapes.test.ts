import { describe, expect, it } from "vitest";
import { api } from "../src/api/client";
import { fakeShell } from "./fakeTransport";

const TAG = { id: "t1", name: "Client", color_hex: "#abc", created_at_unix_seconds: 1, use_count: 0, prompt_md: null, vocab_md: null };

describe("answers checked at the bridge", () => {
  it.each<[string, unknown, string, () => Promise<unknown>]>([
    ["list_tags", [{ ...TAG, use_count: "3" }], "unexpected answer from list_tags: [0].use_count is a string, not a number", () => api.listTags()],
    ["list_tags", { tags: [TAG] }, "unexpected answer from list_tags: the answer is a record, not a list", () => api.listTags()],
    ["vault_status", { vault_exists: true }, "unexpected answer from vault_status: .unlocked is missing, not a boolean", () => api.vaultStatus()],
    ["vault_kind", 2, "unexpected answer from vault_kind: the answer is a number, not a string", () => api.vaultKind()],
    [
      "read_session",
      { session_id: "s", manifest_json: { chunks: [{ duration_seconds: "6" }] }, transcript_md: null, has_transcript: false, has_dedup: false, has_summary: false },
      "unexpected answer from read_session: .manifest_json.chunks[0].duration_seconds is a string, not a number",
      () => api.readSession("s"),
    ],
    ["recording_snapshot", { state: "recording", started_at_unix_seconds: "soon" }, "unexpected answer from recording_snapshot: .started_at_unix_seconds is a string, not a number", () => api.recordingSnapshot()],
    [
      "workflows_list",
      [{ id: "w", name: "W", enabled: true, trigger: "finalized", created_at_unix_seconds: 0, actions: [], condition: { type: "all", children: [{ type: "has_tag" }] } }],
      "unexpected answer from workflows_list: [0].condition.children[0].tag_id is missing, not a string",
      () => api.workflowsList(),
    ],
    ["session_playback_audio_bytes", "UklGRg==", "unexpected answer from session_playback_audio_bytes: the answer is a string, not bytes", () => api.sessionPlaybackAudioBytes("s")],
  ])("a wrong %s answer is refused with the command's name: %j", async (command, answer, message, run) => {
    fakeShell({ [command]: () => answer });
    await expect(run()).rejects.toThrow(message);
  });

  it("an answer of the record's shape passes as it came, fields of newer versions included", async () => {
    const tags = [{ ...TAG, newer_field: [1, 2] }];
    // A chunk still being recorded, or left open by a program that died, has no duration yet.
    const open = { session_id: "s", manifest_json: { chunks: [{ duration_seconds: 6 }, { duration_seconds: null }] }, transcript_md: null, has_transcript: false, has_dedup: false, has_summary: false };
    fakeShell({ list_tags: () => tags, read_session: () => open, stop_recording: () => "/profile/sessions/tamsu-1" });
    await expect(api.listTags()).resolves.toEqual(tags);
    await expect(api.readSession("s")).resolves.toEqual(open);
    // An answer the interface does not read is not checked.
    await expect(api.stopRecording()).resolves.toBe("/profile/sessions/tamsu-1");
  });

  it("a failure of the command stays the command's own error value", async () => {
    const failure = { kind: "Config", code: "TAMSU-E010", message: "config: vault is locked", friendly: "The vault is locked." };
    fakeShell({
      list_tags: () => {
        throw failure;
      },
    });
    await expect(api.listTags()).rejects.toEqual(failure);
  });
});

/*
 * Gives the manifest tests two literal inputs and a way to bend one of them. The full text has to
 * equal what the writer produces, byte for byte, because tests read it, write it back and compare
 * the strings. The short text has just enough keys to be read, so whatever else shows up in the
 * record came from a default. The helper works on a copy of the full text and swaps one top-level
 * line, which keeps the line numbers in expected error positions stable.
 */
#pragma once
// A manifest in the writer's exact form, with every kind of nested record, for byte-level tests.
#include <string>
#include <string_view>

namespace records_test {

// Spacing, key order and the missing final newline all count here, and so does the length of 118
// lines that error positions rely on. Some values sit at an edge: mic_host_ns is the largest
// unsigned 64-bit number, the second chunk starts at -5, and the title carries an escaped newline,
// quotes and a control character.
inline constexpr std::string_view kCanonicalManifest = R"({
  "schema_version": 3,
  "session_id": "2026-03-01_10-00-00",
  "created_at_unix_seconds": 1772359200,
  "sample_rate": 16000,
  "channels": 1,
  "mic_source_id": 41,
  "mic_source_node_name": "alsa_input.usb-mic",
  "mic_source_description": "USB Mic \"Pro\"",
  "system_source_id": 42,
  "system_source_node_name": "alsa_output.monitor",
  "system_source_description": "Speakers Größe",
  "aec_mode": "always",
  "chunks": [
    {
      "index": 1,
      "started_at_unix_seconds": 1772359200,
      "ended_at_unix_seconds": 1772359500,
      "duration_seconds": 300,
      "mic_wav_relative": "chunks/0001/mic.wav",
      "system_wav_relative": "chunks/0001/system.wav",
      "mic_aec_wav_relative": "chunks/0001/mic_aec.wav",
      "mic_dn_wav_relative": null,
      "mic_host_ns": 18446744073709551615,
      "system_host_ns": null,
      "mic_samples": 4800000,
      "system_samples": 4799680,
      "mic_voice_processed": false,
      "mic_zero_samples": 0,
      "mic_longest_zero_run": 0
    },
    {
      "index": 2,
      "started_at_unix_seconds": -5,
      "ended_at_unix_seconds": null,
      "duration_seconds": null,
      "mic_wav_relative": "chunks/0002/mic.wav",
      "system_wav_relative": "chunks/0002/system.wav",
      "mic_aec_wav_relative": null,
      "mic_dn_wav_relative": null,
      "mic_host_ns": null,
      "system_host_ns": null,
      "mic_samples": null,
      "system_samples": null,
      "mic_voice_processed": true,
      "mic_zero_samples": null,
      "mic_longest_zero_run": null
    }
  ],
  "finalized_at_unix_seconds": 1772360000,
  "title": "Weekly sync\n\"plans\"\u0001",
  "meeting_id": "9b2f6a0e-3c1d-4e5f-8a7b-0c1d2e3f4a5b",
  "tag_ids": [
    "t1",
    "t2"
  ],
  "notes_md_relative": "notes.md",
  "attendees": [
    {
      "display_name": "Ana",
      "role": "self"
    },
    {
      "display_name": "Bo",
      "role": "other"
    }
  ],
  "calendar": {
    "provider": "sub-1",
    "event_id": "uid-7",
    "recurrence_id": null,
    "planned_start_unix_seconds": 1772359200,
    "planned_end_unix_seconds": 1772362800
  },
  "recording_segments": [
    {
      "started_at_unix_seconds": 1772359200,
      "stopped_at_unix_seconds": 1772359500,
      "first_chunk_index": 1,
      "last_chunk_index": 1
    },
    {
      "started_at_unix_seconds": 1772359600,
      "stopped_at_unix_seconds": null,
      "first_chunk_index": 2,
      "last_chunk_index": null
    }
  ],
  "language": "de",
  "interrupted": true,
  "denoise_applied": false,
  "speaker_map": [
    {
      "cluster_id": 0,
      "display_name": "Ana",
      "email": "ana@example.org",
      "voiceprint_id": "vp-1",
      "match_confidence": 0.1,
      "contact_id": null
    }
  ],
  "diarization_unavailable": true,
  "single_local_speaker": false,
  "expected_speakers": 0,
  "sent_integration_ids": [
    "int-1"
  ],
  "cluster_sides": [
    {
      "cluster_id": 0,
      "side": "room"
    },
    {
      "cluster_id": 1,
      "side": "remote"
    }
  ]
})";

// The 13 required keys only, compact.
inline constexpr std::string_view kMinimalManifest =
    R"({"schema_version":3,"session_id":"s-1","created_at_unix_seconds":100,"sample_rate":16000,"channels":1,)"
    R"("mic_source_id":1,"mic_source_node_name":"m","mic_source_description":"Mic","system_source_id":2,)"
    R"("system_source_node_name":"s","system_source_description":"Out","aec_mode":"disabled","chunks":[]})";

// kCanonicalManifest with the line that starts with `  "<key>":` (first match) replaced by `line`.
inline std::string with_line(std::string_view key, std::string_view line) {
    std::string text(kCanonicalManifest);
    // The newline and exactly two spaces tie the match to a top-level key, since nested keys are
    // indented deeper. For display_name nothing matches, although attendees and speaker_map
    // contain it.
    std::string needle = "\n  \"" + std::string(key) + "\":";
    size_t at = text.find(needle);
    // A key that is not found gives the full text back unchanged, without any sign to the caller.
    if (at == std::string::npos) return text;
    size_t start = at + 1;
    size_t end = text.find('\n', start);
    // The newline at the end stays, so later lines keep their numbers. A key that opens a list
    // loses just its first line; the old elements and the closing bracket remain, so the new line
    // has to open another list to take them in.
    text.replace(start, end - start, line);
    return text;
}

}  // namespace records_test

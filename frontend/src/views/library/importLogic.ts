// The import dialog's small rules.

/** The speakers field as a whole number above 0 (leading digits), else null. */
export function parseSpeakers(text: string): number | null {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export const fileNameOf = (path: string) => path.split(/[/\\]/).pop() ?? path;

export function importTitle(title: string, audioPath: string | null): string {
  const t = title.trim();
  if (t !== "") return t;
  const f = audioPath ? fileNameOf(audioPath) : "";
  return f !== "" ? f : "Imported meeting";
}

export const AUDIO_FILTER = { name: "Audio", extensions: ["mp3", "m4a", "aac", "wav", "flac", "ogg", "opus"] };

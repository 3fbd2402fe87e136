// The preset tag colours and the hex pattern a typed colour must match.
export const TAG_PALETTE = ["#F2A900", "#FFC13B", "#3B4B9B", "#2E3D8C", "#24262B", "#B23A2A", "#1E8E3E", "#6c6960"];
/** What a person calls each preset, in the palette's order: the swatches' names. */
export const TAG_PALETTE_NAMES = ["Gold", "Amber", "Indigo", "Navy", "Charcoal", "Brick red", "Green", "Stone grey"];
export const DEFAULT_TAG_COLOR = "#F2A900";
export const isHexColor = (s: string) => /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(s);

/** The creation entry shows only for a non-blank query that names no offered tag (ignoring case). */
export function offersCreate(query: string, optionNames: string[]): boolean {
  const q = query.trim();
  if (q === "") return false;
  return !optionNames.some((n) => n.toLowerCase() === q.toLowerCase());
}

/** A new tag's colour: the first preset no tag has yet, so tags made one after another differ; with
 * every preset taken, the one fewest tags have (the earlier preset on a tie). */
export function nextTagColor(used: string[]): string {
  const counts = TAG_PALETTE.map((c) => used.filter((u) => u.toLowerCase() === c.toLowerCase()).length);
  const fewest = Math.min(...counts);
  return TAG_PALETTE[counts.indexOf(fewest)];
}

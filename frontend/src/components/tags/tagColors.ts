// The preset tag colours and the hex pattern a typed colour must match.
export const TAG_PALETTE = ["#F2A900", "#FFC13B", "#3B4B9B", "#2E3D8C", "#24262B", "#B23A2A", "#1E8E3E", "#6c6960"];
export const DEFAULT_TAG_COLOR = "#F2A900";
export const isHexColor = (s: string) => /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(s);

/** The creation entry shows only for a non-blank query that names no offered tag (ignoring case). */
export function offersCreate(query: string, optionNames: string[]): boolean {
  const q = query.trim();
  if (q === "") return false;
  return !optionNames.some((n) => n.toLowerCase() === q.toLowerCase());
}

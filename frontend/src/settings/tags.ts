// Text functions of the Tags section.

export const sessionsText = (n: number): string => `${n} ${n === 1 ? "session" : "sessions"}`;

/** The list's second line of a tag. */
export const tagUseLine = (useCount: number, prompt: string | null | undefined): string =>
  `${sessionsText(useCount)} · ${prompt && prompt.trim() !== "" ? "prompt" : "no prompt"}`;

/** Whether a refused delete was refused because meetings still bear the tag. */
export const refusedForSessions = (text: string): boolean => /session/i.test(text);

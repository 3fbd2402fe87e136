// The chat thread's changes as pure steps: a question, each streamed piece, the stored answer and the
// roll-back of a failed question.

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface ChatThread {
  messages: ChatMessage[];
  transcript_cursor_ms: number;
}

/** The thread as the back end answered it; anything malformed becomes an empty thread. */
export function threadOf(v: unknown): ChatThread {
  const t = (v ?? {}) as { messages?: unknown; transcript_cursor_ms?: unknown };
  const messages = Array.isArray(t.messages)
    ? t.messages
        .filter((m): m is ChatMessage => !!m && (m.role === "user" || m.role === "assistant") && typeof m.content === "string")
        .map((m) => ({ role: m.role, content: m.content }))
    : [];
  return { messages, transcript_cursor_ms: typeof t.transcript_cursor_ms === "number" ? t.transcript_cursor_ms : 0 };
}

/** The first piece starts the assistant's bubble; later ones grow it. */
export function appendPiece(messages: ChatMessage[], piece: string): ChatMessage[] {
  const last = messages[messages.length - 1];
  if (last?.role === "assistant") return [...messages.slice(0, -1), { ...last, content: last.content + piece }];
  return [...messages, { role: "assistant", content: piece }];
}

/** A failed question leaves the thread as it was before it: the streamed answer and the question go. */
export function rollBack(messages: ChatMessage[]): ChatMessage[] {
  let out = messages;
  if (out[out.length - 1]?.role === "assistant") out = out.slice(0, -1);
  if (out[out.length - 1]?.role === "user") out = out.slice(0, -1);
  return out;
}

/** Still waiting for the first piece of the answer. */
export const thinking = (answering: boolean, messages: ChatMessage[]) => answering && messages[messages.length - 1]?.role !== "assistant";

// A short question-and-answer thread about one meeting. Answers stream in piece by piece; while the
// meeting runs (live) each question carries the captions that ended since the last answer.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { errorText } from "../../api/format";
import { MarkdownView } from "../../components/MarkdownView";
import { liveTranscript, transcriptSince } from "../../stores/liveTranscript";
import "../../styles/chat.css";
import { appendPiece, rollBack, thinking, threadOf, type ChatMessage } from "./chatLogic";
import { ignoreBackgroundFailure } from "../../api/failures";

export interface MeetingChatPanelProps {
  sessionId: string;
  live: boolean;
  onHasMessages?: (has: boolean) => void;
}

export function MeetingChatPanel({ sessionId, live, onHasMessages }: MeetingChatPanelProps) {
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [cursor, setCursor] = useState(0);
  const [input, setInput] = useState("");
  const [answering, setAnswering] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const anchor = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  const told = useRef(onHasMessages);
  told.current = onHasMessages;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let open = true;
    // The meeting view says when its chat cannot be read; the panel starts empty.
    void ignoreBackgroundFailure(
      api.liveChatLoad(sessionId).then((t) => {
        if (!open) return;
        const th = threadOf(t);
        setMessages(th.messages);
        setCursor(th.transcript_cursor_ms);
        told.current?.(th.messages.length > 0);
      }),
    );
    return () => {
      open = false;
    };
  }, [sessionId]);

  useEffect(() => {
    anchor.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, answering]);

  const send = async () => {
    const text = input.trim();
    if (text === "" || answering) return;
    setError(null);
    setAnswering(true);
    setMessages((m) => [...m, { role: "user", content: text }]);
    setInput("");
    const tail = live ? transcriptSince(liveTranscript().finals, cursor) : { text: "", endMs: cursor };
    try {
      const answer = (await api.liveChatSendStream(
        { session_id: sessionId, user_text: text, transcript_tail: tail.text, tail_end_ms: tail.endMs },
        (piece) => mounted.current && setMessages((m) => appendPiece(m, piece)),
      ));
      if (!mounted.current) return;
      const th = threadOf(answer?.chat);
      setMessages(th.messages);
      setCursor(th.transcript_cursor_ms);
      told.current?.(th.messages.length > 0);
    } catch (e) {
      if (!mounted.current) return;
      setMessages(rollBack);
      setInput(text);
      setError(errorText(e));
    } finally {
      if (mounted.current) setAnswering(false);
    }
  };

  return (
    <div className="meeting-chat" data-live={live ? "1" : "0"}>
      <div className="meeting-chat__thread">
        {messages.length === 0 && (
          <p className="meeting-chat__empty">
            Ask about this meeting{live ? " as it happens" : ""} — e.g. “what did we decide?”, “summarize the last few minutes”, “what action items came
            up?”.
          </p>
        )}
        {messages.map((m, i) =>
          m.role === "user" ? (
            <div key={i} className="meeting-chat__bubble meeting-chat__bubble--user">
              {m.content}
            </div>
          ) : (
            <div key={i} className="meeting-chat__bubble meeting-chat__bubble--assistant">
              <MarkdownView markdown={m.content} />
            </div>
          ),
        )}
        {thinking(answering, messages) && <p className="meeting-chat__thinking">Thinking…</p>}
        <div ref={anchor} />
      </div>
      {error && <p className="meeting-chat__error">{error}</p>}
      <div className="meeting-chat__row">
        <input
          className="meeting-chat__input"
          placeholder="Ask about this meeting…"
          disabled={answering}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button className="btn btn--primary" disabled={answering || input.trim() === ""} onClick={() => void send()}>
          Send
        </button>
      </div>
      <p className="meeting-chat__foot">
        This chat only sees <strong>this</strong> meeting. Looking across past meetings? Use <strong>Search</strong>.
      </p>
    </div>
  );
}

// The one link to the desktop shell. Two transports, picked at load: inside the WebKitGTK window the
// page is served from the "tamsu:" scheme (commands are POSTs to the same scheme, events arrive through
// window.__TAMSU_EVENT__); in a browser the loopback bridge serves it (commands are POSTs with the
// run's token, events come as server-sent events). Nothing outside this module knows which one runs.

import { ignoreBackgroundFailure } from "./failures";
import { admitted, num, type Check } from "./shape";

export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

declare global {
  interface Window {
    __TAMSU_LABEL__?: string;
    __TAMSU_EVENT__?: (name: string, payload: unknown) => void;
  }
}

interface Transport {
  label: string;
  post(name: string, body: BodyInit, raw: boolean): Promise<Response>;
  /** Starts the event stream; what it answers settles once the shell will deliver to this page. */
  startEvents(deliver: (name: string, payload: unknown) => void): void | Promise<void>;
  /** Tells the shell that the page's first render is committed. */
  ready?(): Promise<unknown>;
}

function webkitTransport(): Transport {
  return {
    label: window.__TAMSU_LABEL__ ?? "main",
    post: (name, body, raw) =>
      fetch(`/ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
        body,
      }),
    startEvents(deliver) {
      window.__TAMSU_EVENT__ = deliver;
    },
    ready: () => fetch("/shell/ready", { method: "POST" }),
  };
}

function loopbackTransport(): Transport {
  const params = new URLSearchParams(location.search);
  const label = params.get("window") ?? "main";
  // The bridge hands the run's token in the fragment, which never travels to the server.
  const token = new URLSearchParams(location.hash.slice(1)).get("token") ?? "";
  return {
    label,
    post: (name, body, raw) =>
      fetch(`/ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: {
          "Content-Type": raw ? "application/octet-stream" : "application/json",
          Authorization: `Bearer ${token}`,
          "X-Tamsu-Window": label,
        },
        body,
      }),
    startEvents(deliver) {
      const source = new EventSource(`/events?token=${encodeURIComponent(token)}&window=${encodeURIComponent(label)}`);
      // The bridge counts the page as a subscriber before it answers, so once open no event is missed.
      // A stream that fails does not hold the page up: it reconnects on its own.
      const opened = new Promise<void>((resolve) => {
        source.onopen = () => resolve();
        source.onerror = () => resolve();
      });
      source.onmessage = (m) => {
        try {
          const frame = JSON.parse(m.data) as { event: string; payload: unknown };
          deliver(frame.event, frame.payload);
        } catch {
          // A frame that is not JSON carries nothing for the page.
        }
      };
      return opened;
    },
    ready: () => fetch("/shell/ready", { method: "POST", headers: { Authorization: `Bearer ${token}`, "X-Tamsu-Window": label } }),
  };
}

/** A test or a non-shell host may put its own transport in place before the first call. */
let transport: Transport | null = null;
/** Settles once the transport's event stream delivers: a subscription made after it misses nothing. */
let eventsOpen: Promise<void> = Promise.resolve();
const handlers = new Map<string, Set<EventHandler>>();

/** The open channels of this page by id; frames of any other id are not this page's. */
const channels = new Map<number, Channel<unknown>>();
const CHANNEL_EVENT = "channel:";
const END_MARKER_GRACE_MS = 10_000;

function deliver(name: string, payload: unknown) {
  if (name.startsWith(CHANNEL_EVENT)) {
    channels.get(Number(name.slice(CHANNEL_EVENT.length)))?.receive(payload);
    return;
  }
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h({ event: name, payload });
    } catch (e) {
      console.error(`handler of ${name} failed:`, e);
    }
  }
}

/** Whether the page is in the program's own window, which has native dialogs; a browser page on the
 * loopback bridge has none (a dialog there answers only what a test queued). */
export const inProgramWindow = () => location.protocol === "tamsu:" || window.__TAMSU_LABEL__ !== undefined;

function current(): Transport {
  if (!transport) {
    transport = inProgramWindow() ? webkitTransport() : loopbackTransport();
    eventsOpen = Promise.resolve(transport.startEvents(deliver));
  }
  return transport;
}

export function installTransport(t: Transport | null) {
  transport = t;
  eventsOpen = t ? Promise.resolve(t.startEvents(deliver)) : Promise.resolve();
}
export type { Transport };

/** Delivers an event as if the shell had sent it (used by the transports and by tests). */
export const deliverEvent = deliver;

/** Reports the page's first render to the shell (the program logs when its main window is ready). */
export function reportReady(): void {
  const reported = current().ready?.();
  // A shell that cannot take the report only misses a log line.
  if (reported) void ignoreBackgroundFailure(reported);
}

/** The label of the window that hosts this page. */
export function windowLabel(): string {
  return current().label;
}

/** Runs one command (or a "plugin:" shell operation) and answers its value; rejects with the error value. */
export async function invoke(name: string, args: unknown = {}): Promise<unknown> {
  const raw = args instanceof ArrayBuffer || args instanceof Uint8Array;
  const body = raw ? (args as BodyInit) : JSON.stringify(args ?? {});
  let res: Response;
  try {
    res = await current().post(name, body, raw);
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const type = res.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) {
    if (!res.ok) throw `${name} failed (${res.status})`;
    return await res.arrayBuffer();
  }
  const text = await res.text();
  let value: unknown = text;
  if (type.startsWith("application/json")) {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (!res.ok) throw value;
  return value;
}

/** Runs a command and answers its value once `check` admits it: an answer of another shape fails the call. */
export async function invokeChecked<T>(name: string, args: unknown, check: Check<T>): Promise<T> {
  return admitted(name, await invoke(name, args), check);
}

/** Subscribes to a shell event; answers the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  // An event sent before the page's stream is open would be lost to a caller that listens, then invokes.
  current();
  await eventsOpen;
  // The shell checks the subscription against the window's allow-list.
  const id = await invokeChecked("plugin:event|listen", { event, target: windowLabel() }, num);
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const h = handler as EventHandler;
  set.add(h);
  return () => {
    set!.delete(h);
    // The page stops delivering at once; a shell that misses the unlisten only sends what is dropped.
    void ignoreBackgroundFailure(invoke("plugin:event|unlisten", { event, eventId: id }));
  };
}

/** Ends a subscription once it is made; one that was never made has nothing to end. */
export function unlistenWhenReady(stop: Promise<Unlisten>): void {
  void ignoreBackgroundFailure(stop.then((f) => f()));
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null }).then(() => undefined);
}

/**
 * An ordered channel for streamed answers, taking only the frames sent to its own id. Messages carry a
 * sequence number from 0; early ones wait for those before them. A closing marker carries the count.
 * Ids start at a random point so that two pages of one window never share one.
 */
export class Channel<T = unknown> {
  private static next = (crypto.getRandomValues(new Uint32Array(1))[0] & 0x3fffffff) + 1;
  readonly id = Channel.next++;
  private nextIndex = 0;
  private pending = new Map<number, T>();
  private endAt: number | null = null;
  private released = false;
  private onEnd: (() => void) | null = null;

  constructor(public onmessage: (message: T) => void) {}

  /** One frame from the back end: {index, message} or {end}. */
  receive(frame: unknown) {
    if (this.released || !frame || typeof frame !== "object") return;
    if ("end" in frame && typeof frame.end === "number") {
      this.endAt = frame.end;
    } else if ("index" in frame && "message" in frame) {
      // What a channel carries is its command's to say: the pieces are handed on as they came.
      if (typeof frame.index === "number" && frame.index >= this.nextIndex) this.pending.set(frame.index, frame.message as T);
    }
    this.drain();
  }

  get closed() {
    return this.released;
  }

  /** Resolves once every message before the end marker was handed on. */
  ended(): Promise<void> {
    if (this.released) return Promise.resolve();
    return new Promise((resolve) => {
      this.onEnd = resolve;
    });
  }

  private drain() {
    while (this.pending.has(this.nextIndex)) {
      const m = this.pending.get(this.nextIndex)!;
      this.pending.delete(this.nextIndex);
      this.nextIndex++;
      this.onmessage(m);
    }
    if (this.endAt !== null && this.nextIndex >= this.endAt) {
      this.released = true;
      this.onEnd?.();
    }
  }

  toJSON() {
    return this.id;
  }
}

/**
 * Runs a streaming command: its pieces reach the channel while it runs. The back end sends the end
 * marker before the answer, but the two travel apart, so a success waits for the marker too.
 */
export async function invokeStream<T, M>(name: string, args: Record<string, unknown>, channel: Channel<M>, check: Check<T>): Promise<T> {
  current();
  // Frames travel on the event stream: once it is open, none is missed.
  await eventsOpen;
  channels.set(channel.id, channel as Channel<unknown>);
  try {
    const value = await invokeChecked(name, { ...args, onToken: channel }, check);
    // A stream that failed and is reconnecting may miss the marker: the answer then stands alone.
    await Promise.race([channel.ended(), new Promise((resolve) => setTimeout(resolve, END_MARKER_GRACE_MS))]);
    return value;
  } finally {
    channels.delete(channel.id);
  }
}

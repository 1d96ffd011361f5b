// The page's only way to the native side: one WebSocket to the loopback
// bridge at /ipc that carries calls and their answers, events, and the
// messages of per-call progress channels.
//
// Text frames are JSON objects:
//   call     {"id": 7, "cmd": "get_settings", "args": {...}}  (a Channel argument is written {"__channel": 3})
//   answer   {"id": 7, "ok": <result>} or {"id": 7, "err": "<text>"}
//   event    {"event": "scan:file-result", "payload": {...}}
//   channel  {"channel": 3, "message": <json>}
// Binary frames: one kind byte (1 channel message, 2 answer), the channel or
// call id as 4 bytes big-endian, then the bytes.

export type UnlistenFn = () => void;
export type ChannelMessage<T> = T | Uint8Array;

const binaryChannelMessage = 1;
const binaryAnswer = 2;

// A failed call: `message` is the native side's text, unchanged.
export class CommandError extends Error {
  constructor(text: string) {
    super(text);
    this.name = "CommandError";
  }
}

// The text to show for any failure a call may produce.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

let nextChannelId = 1;

// A per-call progress channel: pass it among a call's arguments and its
// messages reach `onmessage` in the order the native side sent them, JSON
// values as they are and binary messages as bytes. It lives until the call
// has been answered.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: ChannelMessage<T>) => void;

  constructor(onmessage?: (message: ChannelMessage<T>) => void) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
  }
}

export const connectionLostText = "The connection to QuillBarrow was lost.";
export const missingTokenText = "This page was opened without QuillBarrow's access token.";

// The part of the WebSocket interface the bridge uses, so that tests can
// hand in their own.
export interface SocketLike {
  binaryType: string;
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface BridgeOptions {
  // The WebSocket address, or null when the page has no token.
  url: string | null;
  createSocket?: (url: string) => SocketLike;
  // Delay before reconnecting while something listens for events.
  reconnectDelayMs?: number;
}

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (error: CommandError) => void;
  channels: number[];
}

const socketOpen = 1;

export class Bridge {
  private readonly url: string | null;
  private readonly createSocket: (url: string) => SocketLike;
  private readonly reconnectDelayMs: number;
  private socket: SocketLike | null = null;
  private open = false;
  private outbox: string[] = [];
  private nextCallId = 1;
  private readonly calls = new Map<number, PendingCall>();
  private readonly channels = new Map<number, Channel<unknown>>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly reconnectHandlers = new Set<() => void>();
  // A connection has been open before: the next one to open is a reconnect.
  private wasConnected = false;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: BridgeOptions) {
    this.url = options.url;
    this.createSocket = options.createSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike);
    this.reconnectDelayMs = options.reconnectDelayMs ?? 1000;
  }

  // Calls a command (or a granted platform operation) and resolves with its
  // answer: the JSON result, or the bytes of a binary answer. Rejects with a
  // CommandError carrying the native text.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.url === null) return Promise.reject(new CommandError(missingTokenText));
    const id = this.nextCallId;
    this.nextCallId = this.nextCallId >= 0xffffffff ? 1 : this.nextCallId + 1;
    const channels: number[] = [];
    let text: string;
    try {
      text = JSON.stringify({ id, cmd, args }, (_key, value: unknown) => {
        if (value instanceof Channel) {
          channels.push(value.id);
          this.channels.set(value.id, value as Channel<unknown>);
          return { __channel: value.id };
        }
        return value;
      });
    } catch (error) {
      for (const channel of channels) this.channels.delete(channel);
      return Promise.reject(new CommandError(errorText(error)));
    }
    return new Promise<T>((resolve, reject) => {
      this.calls.set(id, { resolve: resolve as (value: unknown) => void, reject, channels });
      this.send(text);
    });
  }

  // Calls `handler` with the payload of every event of that name until the
  // returned function is called.
  listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
    let handlers = this.listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.listeners.set(event, handlers);
    }
    // A wrapper per subscription, so the same handler may be added twice
    // and each unlisten removes only its own.
    const entry = (payload: unknown) => handler(payload as T);
    handlers.add(entry);
    this.connect();
    return () => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.listeners.delete(event);
    };
  }

  // Calls `handler` each time a connection opens after an earlier one was
  // lost, until the returned function is called. The native side may have
  // closed a page that fell too far behind, and whatever it sent meanwhile
  // never arrived: this is where the page reads its state again.
  onReconnect(handler: () => void): UnlistenFn {
    const entry = () => handler();
    this.reconnectHandlers.add(entry);
    return () => {
      this.reconnectHandlers.delete(entry);
    };
  }

  private send(text: string): void {
    this.connect();
    if (this.open && this.socket) this.socket.send(text);
    else this.outbox.push(text);
  }

  private connect(): void {
    if (this.socket || this.url === null) return;
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    let socket: SocketLike;
    try {
      socket = this.createSocket(this.url);
    } catch {
      this.failAll();
      return;
    }
    this.socket = socket;
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.open = true;
      const queued = this.outbox;
      this.outbox = [];
      for (const text of queued) socket.send(text);
      const reconnected = this.wasConnected;
      this.wasConnected = true;
      if (reconnected) this.reconnected();
    };
    socket.onmessage = (event) => {
      if (this.socket === socket) this.receive(event.data);
    };
    socket.onclose = () => this.closed(socket);
    socket.onerror = () => this.closed(socket);
  }

  private closed(socket: SocketLike): void {
    if (this.socket !== socket) return;
    this.socket = null;
    this.open = false;
    socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
    if (socket.readyState === socketOpen) socket.close();
    this.failAll();
    if (this.listeners.size > 0 && this.reconnectTimer === null) {
      this.reconnectTimer = setTimeout(() => {
        this.reconnectTimer = null;
        if (this.listeners.size > 0) this.connect();
      }, this.reconnectDelayMs);
    }
  }

  private reconnected(): void {
    for (const handler of [...this.reconnectHandlers]) {
      try {
        handler();
      } catch (error) {
        console.error("a reconnect handler failed", error);
      }
    }
  }

  private failAll(): void {
    const calls = [...this.calls.values()];
    this.calls.clear();
    this.outbox = [];
    for (const call of calls) {
      for (const channel of call.channels) this.channels.delete(channel);
      call.reject(new CommandError(connectionLostText));
    }
  }

  private receive(data: unknown): void {
    if (typeof data === "string") {
      let frame: unknown;
      try {
        frame = JSON.parse(data);
      } catch {
        return;
      }
      if (typeof frame === "object" && frame !== null) this.receiveFrame(frame as Record<string, unknown>);
      return;
    }
    const bytes =
      data instanceof ArrayBuffer
        ? new Uint8Array(data)
        : ArrayBuffer.isView(data)
          ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
          : null;
    if (!bytes || bytes.length < 5) return;
    const kind = bytes[0];
    const id = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(1, false);
    const body = bytes.slice(5);
    if (kind === binaryChannelMessage) this.deliverToChannel(id, body);
    else if (kind === binaryAnswer) this.settle(id, (call) => call.resolve(body));
  }

  private receiveFrame(frame: Record<string, unknown>): void {
    if (typeof frame.event === "string") {
      const handlers = this.listeners.get(frame.event);
      if (!handlers) return;
      for (const handler of [...handlers]) {
        try {
          handler(frame.payload);
        } catch (error) {
          console.error(`listener of ${frame.event} failed`, error);
        }
      }
      return;
    }
    if (typeof frame.channel === "number") {
      this.deliverToChannel(frame.channel, frame.message);
      return;
    }
    if (typeof frame.id !== "number") return;
    if (Object.prototype.hasOwnProperty.call(frame, "err")) {
      const text = typeof frame.err === "string" ? frame.err : JSON.stringify(frame.err);
      this.settle(frame.id, (call) => call.reject(new CommandError(text)));
    } else if (Object.prototype.hasOwnProperty.call(frame, "ok")) {
      this.settle(frame.id, (call) => call.resolve(frame.ok));
    }
  }

  private deliverToChannel(id: number, message: unknown): void {
    const channel = this.channels.get(id);
    if (!channel) return;
    try {
      channel.onmessage(message);
    } catch (error) {
      console.error(`channel ${id} handler failed`, error);
    }
  }

  private settle(id: number, finish: (call: PendingCall) => void): void {
    const call = this.calls.get(id);
    if (!call) return;
    this.calls.delete(id);
    for (const channel of call.channels) this.channels.delete(channel);
    finish(call);
  }
}

// The token the shell hands the page: the window's init script sets
// window.__QUILLBARROW_TOKEN__; in a browser it comes in the address's
// fragment (#token=...), which never travels in a request.
export function bridgeToken(win: Window): string | null {
  const given = (win as unknown as { __QUILLBARROW_TOKEN__?: unknown }).__QUILLBARROW_TOKEN__;
  if (typeof given === "string" && given !== "") return given;
  const token = new URLSearchParams(win.location.hash.replace(/^#/, "")).get("token");
  return token ? token : null;
}

// The bridge's WebSocket address for a page served by the native side.
export function bridgeUrl(win: Window): string | null {
  const token = bridgeToken(win);
  if (token === null) return null;
  const scheme = win.location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${win.location.host}/ipc?token=${encodeURIComponent(token)}`;
}

let shared: Bridge | null = null;

// The page's one bridge to the native side.
export function pageBridge(): Bridge {
  if (!shared) shared = new Bridge({ url: bridgeUrl(window) });
  return shared;
}

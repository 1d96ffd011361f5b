import { beforeEach, describe, expect, it, vi } from "vitest";
import { Bridge, Channel, CommandError, bridgeToken, bridgeUrl, connectionLostText, missingTokenText } from "./bridge";
import { FakeSocket } from "../test/fakeSocket";

function makeBridge() {
  FakeSocket.made = [];
  const bridge = new Bridge({
    url: "ws://127.0.0.1:4000/ipc?token=t",
    createSocket: (url) => new FakeSocket(url),
    reconnectDelayMs: 10,
  });
  return bridge;
}
const socket = (n = 0) => {
  const made = FakeSocket.made[n];
  if (!made) throw new Error(`no socket number ${n} was made`);
  return made;
};

describe("calls and answers", () => {
  let bridge: Bridge;
  beforeEach(() => {
    bridge = makeBridge();
  });

  it("sends calls queued before the socket opens once it opens, in order", () => {
    void bridge.invoke("core_version");
    void bridge.invoke("get_settings", { a: 1 });
    expect(socket().sent).toEqual([]);
    socket().acceptConnection();
    expect(socket().calls()).toEqual([
      { id: 1, cmd: "core_version", args: {} },
      { id: 2, cmd: "get_settings", args: { a: 1 } },
    ]);
  });

  it("resolves answers by id in whatever order they arrive, null results included", async () => {
    const first = bridge.invoke("a");
    const second = bridge.invoke("b");
    socket().acceptConnection();
    socket().receive({ id: 2, ok: null });
    socket().receive({ id: 1, ok: { version: "0.1.0" } });
    await expect(second).resolves.toBeNull();
    await expect(first).resolves.toEqual({ version: "0.1.0" });
  });

  it("rejects with the native error text unchanged", async () => {
    const call = bridge.invoke("nope");
    socket().acceptConnection();
    socket().receive({ id: 1, err: "Command nope not found" });
    const error = await call.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).message).toBe("Command nope not found");
  });

  it("resolves a binary answer with its bytes", async () => {
    const call = bridge.invoke<Uint8Array>("frame");
    socket().acceptConnection();
    socket().receiveBinary(2, 1, [137, 80, 78, 71]);
    expect(Array.from(await call)).toEqual([137, 80, 78, 71]);
  });

  it("ignores malformed frames and answers for unknown ids", async () => {
    const call = bridge.invoke("a");
    socket().acceptConnection();
    socket().onmessage?.({ data: "not json" });
    socket().onmessage?.({ data: new ArrayBuffer(3) });
    socket().receive({ id: 99, ok: 1 });
    socket().receive({ id: 1 });
    socket().receive({ id: 1, ok: "done" });
    await expect(call).resolves.toBe("done");
  });

  it("rejects every open call when the connection drops, and reconnects for the next call", async () => {
    const call = bridge.invoke("slow");
    socket().acceptConnection();
    socket().drop();
    await expect(call).rejects.toThrow(connectionLostText);
    const next = bridge.invoke("again");
    expect(FakeSocket.made).toHaveLength(2);
    socket(1).acceptConnection();
    socket(1).receive({ id: socket(1).call(0).id, ok: 2 });
    await expect(next).resolves.toBe(2);
  });

  it("fails at once without a token", async () => {
    const noToken = new Bridge({
      url: null,
      createSocket: () => {
        throw new Error("no socket expected");
      },
    });
    await expect(noToken.invoke("core_version")).rejects.toThrow(missingTokenText);
  });
});

describe("progress channels", () => {
  let bridge: Bridge;
  beforeEach(() => {
    bridge = makeBridge();
  });

  it("writes a channel argument as its id and delivers JSON and binary messages in order", async () => {
    const got: unknown[] = [];
    const channel = new Channel<{ done: number }>((m) => got.push(m instanceof Uint8Array ? Array.from(m) : m));
    const call = bridge.invoke("convert", { path: "/v.mkv", onProgress: channel });
    socket().acceptConnection();
    const sent = socket().call(0);
    expect(sent.args).toEqual({ path: "/v.mkv", onProgress: { __channel: channel.id } });
    socket().receive({ channel: channel.id, message: { done: 1 } });
    socket().receiveBinary(1, channel.id, [1, 2, 3]);
    socket().receive({ channel: channel.id, message: { done: 2 } });
    socket().receive({ id: sent.id, ok: "finished" });
    await call;
    expect(got).toEqual([{ done: 1 }, [1, 2, 3], { done: 2 }]);
  });

  it("drops messages for a channel once its call is answered", async () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    const call = bridge.invoke("x", { channel });
    socket().acceptConnection();
    socket().receive({ id: 1, ok: null });
    await call;
    socket().receive({ channel: channel.id, message: "late" });
    expect(got).toEqual([]);
  });

  it("finds channels nested in lists and objects", () => {
    const a = new Channel();
    const b = new Channel();
    void bridge.invoke("x", { list: [a], inner: { b } });
    socket().acceptConnection();
    expect(socket().call(0).args).toEqual({ list: [{ __channel: a.id }], inner: { b: { __channel: b.id } } });
  });
});

describe("events", () => {
  let bridge: Bridge;
  beforeEach(() => {
    bridge = makeBridge();
  });

  it("opens the connection on listen and calls each handler until it unlistens", () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = bridge.listen("scan:done", first);
    bridge.listen("scan:done", second);
    expect(FakeSocket.made).toHaveLength(1);
    socket().acceptConnection();
    socket().receive({ event: "scan:done", payload: { n: 1 } });
    stopFirst();
    stopFirst();
    socket().receive({ event: "scan:done", payload: { n: 2 } });
    socket().receive({ event: "other", payload: {} });
    expect(first.mock.calls).toEqual([[{ n: 1 }]]);
    expect(second.mock.calls).toEqual([[{ n: 1 }], [{ n: 2 }]]);
  });

  it("the same handler listening twice is called twice and unlistened once per subscription", () => {
    const handler = vi.fn();
    const stop = bridge.listen("e", handler);
    bridge.listen("e", handler);
    socket().acceptConnection();
    socket().receive({ event: "e", payload: 1 });
    stop();
    socket().receive({ event: "e", payload: 2 });
    expect(handler.mock.calls).toEqual([[1], [1], [2]]);
  });

  it("a throwing handler does not keep the others from the event", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    bridge.listen("e", () => {
      throw new Error("boom");
    });
    bridge.listen("e", after);
    socket().acceptConnection();
    socket().receive({ event: "e", payload: 1 });
    expect(after).toHaveBeenCalledWith(1);
    error.mockRestore();
  });

  it("reconnects after a drop while something listens", async () => {
    vi.useFakeTimers();
    try {
      const handler = vi.fn();
      bridge.listen("e", handler);
      socket().acceptConnection();
      socket().drop();
      vi.advanceTimersByTime(10);
      expect(FakeSocket.made).toHaveLength(2);
      socket(1).acceptConnection();
      socket(1).receive({ event: "e", payload: "back" });
      expect(handler).toHaveBeenCalledWith("back");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a lost connection", () => {
  let bridge: Bridge;
  beforeEach(() => {
    bridge = makeBridge();
  });

  it.each([
    ["closes after it opened", (s: FakeSocket) => (s.acceptConnection(), s.drop())],
    ["is refused before it opens", (s: FakeSocket) => s.drop()],
    ["fails with an error while open", (s: FakeSocket) => (s.acceptConnection(), s.onerror?.({}))],
    ["fails with an error before it opens", (s: FakeSocket) => s.onerror?.({})],
  ])("fails every call in flight with a clear text when the socket %s", async (_how, end) => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    const withChannel = bridge.invoke("convert", { onProgress: channel });
    const plain = bridge.invoke("core_version");
    end(socket());
    await expect(withChannel).rejects.toThrow(new CommandError(connectionLostText));
    await expect(plain).rejects.toThrow(connectionLostText);
    // A message for the failed call's channel, on whatever connection, is
    // dropped.
    socket().receive({ channel: channel.id, message: "late" });
    expect(got).toEqual([]);
  });

  it("tells its followers each time a connection opens after one was lost, never on the first", () => {
    vi.useFakeTimers();
    try {
      const reconnects = vi.fn();
      const other = vi.fn();
      bridge.listen("e", () => {});
      const stop = bridge.onReconnect(reconnects);
      bridge.onReconnect(() => {
        throw new Error("boom");
      });
      bridge.onReconnect(other);
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      socket(0).acceptConnection();
      expect(reconnects).not.toHaveBeenCalled();

      socket(0).drop();
      vi.advanceTimersByTime(10);
      // The first attempt fails: nothing is back yet.
      socket(1).drop();
      expect(reconnects).not.toHaveBeenCalled();
      vi.advanceTimersByTime(10);
      socket(2).acceptConnection();
      expect(reconnects).toHaveBeenCalledTimes(1);
      expect(other).toHaveBeenCalledTimes(1);

      // One that stopped following hears no more.
      stop();
      socket(2).drop();
      vi.advanceTimersByTime(10);
      socket(3).acceptConnection();
      expect(reconnects).toHaveBeenCalledTimes(1);
      expect(other).toHaveBeenCalledTimes(2);
      error.mockRestore();
    } finally {
      vi.useRealTimers();
    }
  });

  it("sends a call made when the connection is back on the new socket", async () => {
    vi.useFakeTimers();
    try {
      let reread: Promise<unknown> | null = null;
      bridge.listen("e", () => {});
      bridge.onReconnect(() => {
        reread = bridge.invoke("get_settings");
      });
      socket(0).acceptConnection();
      socket(0).drop();
      vi.advanceTimersByTime(10);
      socket(1).acceptConnection();
      expect(socket(1).call(0).cmd).toBe("get_settings");
      socket(1).receive({ id: socket(1).call(0).id, ok: { theme: "dark" } });
      await expect(reread).resolves.toEqual({ theme: "dark" });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the token and the address", () => {
  const page = (hash: string, token?: unknown) =>
    ({
      location: { hash, host: "127.0.0.1:5123", protocol: "http:" },
      __QUILLBARROW_TOKEN__: token,
    }) as unknown as Window;

  it.each([
    ["#token=abc123", undefined, "abc123"],
    ["#theme=dark&token=abc", undefined, "abc"],
    ["", "fromscript", "fromscript"],
    ["#token=fromhash", "fromscript", "fromscript"],
    ["", "", null],
    ["#token=", undefined, null],
    ["", 42, null],
  ])("fragment %j with init-script token %j gives %j", (hash, given, expected) => {
    expect(bridgeToken(page(hash, given))).toBe(expected);
  });

  it("builds the /ipc address on the page's own host", () => {
    expect(bridgeUrl(page("#token=a b"))).toBe("ws://127.0.0.1:5123/ipc?token=a%20b");
    expect(bridgeUrl(page(""))).toBeNull();
  });
});

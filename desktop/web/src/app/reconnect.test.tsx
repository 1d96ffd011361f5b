import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Bridge, connectionLostText } from "../bridge/bridge";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { QueueStore } from "../queue/queueStore";
import { SettingsProvider } from "../settings/SettingsProvider";
import { FakeSocket } from "../test/fakeSocket";
import { AppShell } from "./AppShell";

// The native side lets a page go when it falls far behind (and a restart
// ends every connection): the page connects again and reads afresh what it
// read when it started, since the events sent meanwhile never reached it.

function realBridge() {
  FakeSocket.made = [];
  return new Bridge({
    url: "ws://127.0.0.1:4000/ipc?token=t",
    createSocket: (url) => new FakeSocket(url),
    reconnectDelayMs: 10,
  });
}
const socket = (n: number) => {
  const made = FakeSocket.made[n];
  if (!made) throw new Error(`no socket number ${n} was made`);
  return made;
};
const commandsSent = (n: number) =>
  [
    ...new Set(
      socket(n)
        .calls()
        .map((call) => call.cmd),
    ),
  ].sort();
const answer = (n: number, cmd: string, ok: unknown) => {
  const call = socket(n)
    .calls()
    .find((sent) => sent.cmd === cmd);
  if (!call) throw new Error(`${cmd} was not sent on socket ${n}`);
  act(() => socket(n).receive({ id: call.id, ok }));
};

describe("a lost connection", () => {
  it("fails the page's calls in flight with a clear text, then reads everything it read at start again", async () => {
    const bridge = realBridge();
    render(
      <ConfirmProvider>
        <SettingsProvider bridge={bridge}>
          <AppShell bridge={bridge} />
        </SettingsProvider>
      </ConfirmProvider>,
    );
    act(() => socket(0).acceptConnection());
    const atStart = commandsSent(0);
    expect(atStart).toEqual(expect.arrayContaining(["core_version", "get_settings", "get_queue_running"]));

    // Nothing was answered yet: every read fails, and says why.
    act(() => socket(0).drop());
    expect(await screen.findByRole("alert")).toHaveTextContent(connectionLostText);

    await waitFor(() => expect(FakeSocket.made).toHaveLength(2));
    act(() => socket(1).acceptConnection());
    await waitFor(() => expect(commandsSent(1)).toEqual(atStart));
    answer(1, "core_version", "0.2.0");
    expect(await screen.findByText("core 0.2.0")).toBeInTheDocument();
    expect(screen.queryByText(connectionLostText)).not.toBeInTheDocument();

    // And each time it is lost again.
    act(() => socket(1).drop());
    await waitFor(() => expect(FakeSocket.made).toHaveLength(3));
    act(() => socket(2).acceptConnection());
    await waitFor(() => expect(commandsSent(2)).toEqual(atStart));
  });

  it.each([
    ["ended while the connection was lost", true, false, false],
    ["started while the connection was lost", false, true, true],
    ["still going", true, true, true],
  ])("the queue learns a run %s", async (_what, before, after, running) => {
    const bridge = realBridge();
    const store = new QueueStore(bridge, () => 0);
    const stop = store.start();
    act(() => socket(0).acceptConnection());
    answer(0, "get_queue_running", before);
    await waitFor(() => expect(store.getState().running).toBe(before));

    act(() => socket(0).drop());
    await waitFor(() => expect(FakeSocket.made).toHaveLength(2));
    act(() => socket(1).acceptConnection());
    answer(1, "get_queue_running", after);
    await waitFor(() => expect(store.getState().running).toBe(running));
    stop();
  });
});

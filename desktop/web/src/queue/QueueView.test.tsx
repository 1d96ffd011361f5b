import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect, useState } from "react";
import { describe, expect, it } from "vitest";
import type { SessionFileRecord } from "../bridge/records";
import { ConfirmProvider, useConfirm } from "../controls/ConfirmDialog";
import { SettingsProvider } from "../settings/SettingsProvider";
import { ScriptedBridge, settle } from "../test/scriptedBridge";
import { useQueueStore, type QueueStore } from "./queueStore";
import { QueueView } from "./QueueView";

const progress = (path: string, fps: number | null = 30) => ({
  path,
  percent: 10,
  overall_percent: null,
  fps,
  eta_seconds: 100,
});
let store: QueueStore | null = null;

function Harness({ bridge, files }: { bridge: ScriptedBridge; files: SessionFileRecord[] }) {
  const queue = useQueueStore(bridge);
  const confirm = useConfirm();
  const [history, setHistory] = useState(0);
  useEffect(
    () =>
      queue.store.setPrompts(
        (text, options) => confirm(text, { ...options, kind: "warning" }),
        () => undefined,
      ),
    [queue.store, confirm],
  );
  store = queue.store;
  return (
    <>
      <span data-testid="history-opened">{history}</span>
      <QueueView
        bridge={bridge}
        files={files}
        queue={queue}
        onBackToOrganise={() => undefined}
        onViewHistory={() => setHistory((n) => n + 1)}
        onOpenQueueSettings={() => undefined}
      />
    </>
  );
}

async function mount(paths: string[], finishAction = "nothing", powerActionsAvailable = true) {
  const bridge = new ScriptedBridge();
  const files = paths.map(
    (path) => ({ path, destination_path: path.replace(".mkv", " - edited.mkv") }) as unknown as SessionFileRecord,
  );
  render(
    <ConfirmProvider>
      <SettingsProvider bridge={bridge}>
        <Harness bridge={bridge} files={files} />
      </SettingsProvider>
    </ConfirmProvider>,
  );
  await act(async () => {
    await bridge.last("get_settings").answer({
      keep_original: true,
      queue_finish_action: finishAction,
      power_actions_available: powerActionsAvailable,
    });
    await bridge.last("get_queue_running").answer(false);
  });
  if (paths.length > 0) {
    await act(async () => {
      const pending = store!.enqueue(paths);
      await settle();
      await bridge.last("enqueue_files").answer(paths.map((path) => ({ path, ok: true, error: null })));
      await pending;
    });
  }
  return bridge;
}

const shownPaths = () => screen.queryAllByTestId("queue-row").map((row) => row.getAttribute("data-queue-path"));

describe("the Queue stage", () => {
  it("shows the empty queue with the files waiting in Organise", async () => {
    await mount([]);
    expect(screen.getByText("Nothing queued yet")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Pause/ })).toBeDisabled();
    expect(screen.queryByText(/When the queue is done/)).toBeNull();
  });

  it("says when the chosen finish action can't be done on this system", async () => {
    const cases = [
      { action: "sleep", available: true, line: "When the queue is done: sleep · Change" },
      { action: "shutdown", available: true, line: "When the queue is done: shut down · Change" },
      {
        action: "sleep",
        available: false,
        line: "When the queue is done: sleep isn\u2019t available on this system · Change",
      },
      {
        action: "shutdown",
        available: false,
        line: "When the queue is done: shut down isn\u2019t available on this system · Change",
      },
    ];
    for (const { action, available, line } of cases) {
      await mount(["/m/a.mkv"], action, available);
      expect(screen.getByText(/When the queue is done/).textContent).toBe(line);
      cleanup();
    }
  });

  it("moves a waiting row with the arrow keys and sends the order only while running", async () => {
    const bridge = await mount(["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"], "shutdown");
    expect(screen.getByText(/When the queue is done: shut down/)).toBeInTheDocument();
    expect(within(screen.getAllByTestId("queue-row")[0]!).getByText("was: a.mkv")).toBeInTheDocument();
    // The queue reads as a table: a heading row, then a row of cells a file.
    const table = screen.getByRole("table", { name: "Queue" });
    expect(
      within(table)
        .getAllByRole("columnheader")
        .map((heading) => heading.textContent),
    ).toEqual(["", "#", "File", "Progress", "fps", "Elapsed", "ETA", "Size", ""]);
    expect(within(table).getAllByRole("row")).toHaveLength(4);
    for (const row of screen.getAllByTestId("queue-row")) expect(within(row).getAllByRole("cell")).toHaveLength(9);
    fireEvent.keyDown(screen.getByRole("button", { name: /^Move c - edited\.mkv/ }), { key: "ArrowUp" });
    expect(shownPaths()).toEqual(["/m/a.mkv", "/m/c.mkv", "/m/b.mkv"]);
    expect(bridge.sent("reorder_queue")).toHaveLength(0);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start Queue" })));
    expect(bridge.last("run_queue").args).toEqual({ paths: ["/m/a.mkv", "/m/c.mkv", "/m/b.mkv"], keepOriginal: true });
    act(() => bridge.emit("queue:progress", progress("/m/a.mkv")));
    // The running row has no handle; the first waiting row can't go above it.
    expect(screen.queryByRole("button", { name: /^Move a/ })).toBeNull();
    fireEvent.keyDown(screen.getByRole("button", { name: /^Move c/ }), { key: "ArrowUp" });
    expect(bridge.sent("reorder_queue")).toHaveLength(0);
    fireEvent.keyDown(screen.getByRole("button", { name: /^Move c/ }), { key: "ArrowDown" });
    expect(bridge.last("reorder_queue").args).toEqual({ newOrder: ["/m/b.mkv", "/m/c.mkv"] });
    expect(screen.getAllByTestId("queue-row").map((row) => row.children[1]!.textContent)).toEqual(["1", "2", "3"]);
  });

  it("says why a file being remuxed can't be paused, and stops the running file after asking", async () => {
    const bridge = await mount(["/m/a.mkv", "/m/b.mkv"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start Queue" })));
    await act(() => bridge.last("run_queue").answer(null));
    await act(() => bridge.last("get_queue_running").answer(true));
    expect(within(screen.getAllByTestId("queue-row")[0]!).getByTestId("queue-state").textContent).toBe("Writing");
    // The started run's button stays where it was, greyed: nothing slides
    // under the pointer.
    const footer = screen.getByRole("button", { name: "Back to Organise" }).parentElement!;
    const buttons = within(footer).getAllByRole("button");
    expect(buttons).toHaveLength(3);
    expect(buttons[0]).toHaveAccessibleName("Back to Organise");
    expect(buttons[1]).toHaveAccessibleName("Clear queue");
    expect(buttons[2]).toHaveAccessibleName("Queue running…");
    expect(screen.getByRole("button", { name: "Queue running…" })).toBeDisabled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Pause/ })));
    await act(() => bridge.last("pause_queue").answer(false));
    expect(
      screen.getByText("Only the encoding itself can be paused, and this file isn't encoding right now."),
    ).toBeInTheDocument();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Stop/ })));
    const ask = screen.getByRole("alertdialog", { name: "Stop this encode?" });
    await act(async () => fireEvent.click(within(ask).getByRole("button", { name: "Stop encode" })));
    expect(bridge.last("cancel_queue_file").args).toEqual({ path: "/m/a.mkv" });
  });

  it("shows the finished queue with sizes, and opens the history", async () => {
    const bridge = await mount(["/m/a.mkv"]);
    expect(screen.queryByText("#")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start Queue" })));
    act(() => {
      bridge.emit("queue:file-done", {
        path: "/m/a.mkv",
        ok: true,
        cancelled: false,
        error: null,
        final_path: "/out/A (2020).mkv",
      });
      bridge.emit("queue:done", {});
    });
    expect(screen.getByText("All 1 files written")).toBeInTheDocument();
    expect(screen.getByText("A (2020).mkv")).toBeInTheDocument();
    await act(() => bridge.last("get_file_size").answer(1_610_612_736));
    expect(bridge.last("get_file_size").args).toEqual({ path: "/out/A (2020).mkv" });
    expect(screen.getByText("1.5 GB")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Start over" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "View encode history" }));
    expect(screen.getByTestId("history-opened").textContent).toBe("1");
  });
});

import { describe, expect, it } from "vitest";
import type { QueueFileDone } from "../bridge/commands";
import { ScriptedBridge, settle } from "../test/scriptedBridge";
import { elapsedText, etaText, finishedTitle, queueLayout, sizeText, stateLabel } from "./queueModel";
import { closeQuestion, movedOrder, newRow, QueueStore, steppedOrder, type QueueRow } from "./queueStore";

const progress = (path: string, extra: Record<string, unknown> = {}) => ({
  path,
  pass_index: 0,
  pass_count: 1,
  percent: 40,
  overall_percent: null,
  fps: 24.6,
  speed: 1,
  eta_seconds: 90,
  ...extra,
});

// A file the run finished: written, unless the test says otherwise.
const fileDone = (path: string, extra: Partial<QueueFileDone> = {}): QueueFileDone => ({
  path,
  ok: true,
  cancelled: false,
  error: null,
  final_path: null,
  ...extra,
});

// A store with its subscriptions; the clock is the test's own.
async function started(answers: { running?: boolean } = {}) {
  const bridge = new ScriptedBridge();
  let now = 1000;
  const store = new QueueStore(bridge, () => now);
  store.start();
  await bridge.last("get_queue_running").answer(answers.running ?? false);
  const asked: string[] = [];
  let reply = true;
  store.setPrompts(
    async (message) => {
      asked.push(message);
      return reply;
    },
    (text) => asked.push(`failure: ${text}`),
  );
  return {
    bridge,
    store,
    asked,
    answerWith: (value: boolean) => (reply = value),
    tick: (ms: number) => (now += ms),
  };
}

// Enqueues the paths, all accepted unless named in `refused`.
async function enqueue(
  bridge: ScriptedBridge,
  store: QueueStore,
  paths: string[],
  applyEdits = true,
  refused: Record<string, string> = {},
) {
  const pending = store.enqueue(paths, applyEdits);
  await settle();
  await bridge
    .last("enqueue_files")
    .answer(paths.map((path) => ({ path, ok: !(path in refused), error: refused[path] ?? null })));
  return pending;
}

describe("the queue store's events", () => {
  it("folds progress into the row: overall percent first, elapsed from the first event, unknown paths ignored", async () => {
    const { bridge, store, tick } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv"]);
    bridge.emit("queue:progress", progress("/m/gone.mkv"));
    expect(Object.keys(store.getState().rows)).toEqual(["/m/a.mkv", "/m/b.mkv"]);

    bridge.emit("queue:progress", progress("/m/a.mkv", { percent: 80, overall_percent: 40 }));
    tick(2500);
    bridge.emit(
      "queue:progress",
      progress("/m/a.mkv", { percent: null, overall_percent: null, fps: null, eta_seconds: null }),
    );
    expect(store.getState().rows["/m/a.mkv"]).toMatchObject({
      state: "running",
      percent: 0,
      fps: null,
      etaSeconds: null,
      elapsedSeconds: 2.5,
    });
    bridge.emit("queue:progress", progress("/m/a.mkv", { overall_percent: 55 }));
    expect(store.getState().rows["/m/a.mkv"]).toMatchObject({ percent: 55, fps: 24.6, etaSeconds: 90 });
    expect(store.getState().rows["/m/b.mkv"]!.state).toBe("queued");
  });

  it("ends a file as done, failed, or back in the queue when it was stopped", async () => {
    const { bridge, store, tick } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"], false);
    for (const path of ["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"]) bridge.emit("queue:progress", progress(path));
    tick(4000);
    bridge.emit("queue:progress", progress("/m/a.mkv", { percent: 97 }));
    bridge.emit("queue:file-done", fileDone("/m/a.mkv", { final_path: "/out/a.mkv" }));
    bridge.emit("queue:file-done", fileDone("/m/b.mkv", { ok: false, error: "ffmpeg failed" }));
    bridge.emit("queue:file-done", fileDone("/m/c.mkv", { ok: false, cancelled: true }));
    const { rows, order } = store.getState();
    expect(rows["/m/a.mkv"]).toEqual({
      ...newRow("/m/a.mkv", false),
      state: "done",
      percent: 100,
      elapsedSeconds: 4,
      finalPath: "/out/a.mkv",
    });
    expect(rows["/m/b.mkv"]).toMatchObject({
      state: "error",
      percent: 40,
      error: "ffmpeg failed",
      fps: null,
      elapsedSeconds: 0,
    });
    expect(rows["/m/c.mkv"]).toEqual(newRow("/m/c.mkv", false));
    expect(order).toEqual(["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"]);
    expect(stateLabel(rows["/m/b.mkv"]!, false)).toBe("Error — ffmpeg failed");
  });

  it("a file done without progress keeps no elapsed time; the run's end clears running and paused", async () => {
    const { bridge, store } = await started();
    await enqueue(bridge, store, ["/m/a.mkv"]);
    void store.run(true);
    bridge.emit("queue:file-done", fileDone("/m/a.mkv"));
    expect(elapsedText(store.getState().rows["/m/a.mkv"]!.elapsedSeconds)).toBe("—");
    bridge.emit("queue:done", {});
    expect(store.getState()).toMatchObject({ running: false, paused: false });
  });

  it("keeps the run's notice past the run's end", async () => {
    const { bridge, store } = await started();
    expect(store.getState().notice).toBeNull();
    bridge.emit("queue:notice", { message: "The computer may go to sleep while the queue runs" });
    bridge.emit("queue:done", {});
    expect(store.getState().notice).toBe("The computer may go to sleep while the queue runs");
    // A finish action not taken is said by the finish dialog, not kept here.
    bridge.emit("queue:notice", {
      message: "The queue is done, but the PC wasn't put to sleep",
      finish_action: "sleep",
    });
    expect(store.getState().notice).toBe("The computer may go to sleep while the queue runs");
  });

  it("learns a run already going on when the page loads", async () => {
    const { store } = await started({ running: true });
    expect(store.getState().running).toBe(true);
  });
});

describe("the queue store's commands", () => {
  it("sends nothing for paths already waiting or running, and keeps a requeued path in its place", async () => {
    const { bridge, store } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv"]);
    bridge.emit("queue:progress", progress("/m/a.mkv"));
    expect(await store.enqueue(["/m/a.mkv", "/m/b.mkv"])).toEqual({ accepted: [], refused: [] });
    expect(bridge.sent("enqueue_files")).toHaveLength(1);

    const answer = await enqueue(bridge, store, ["/m/c.mkv", "/m/d.mkv"], true, {
      "/m/d.mkv": "unknown file — scan it first",
    });
    expect(answer).toEqual({
      accepted: ["/m/c.mkv"],
      refused: [{ path: "/m/d.mkv", ok: false, error: "unknown file — scan it first" }],
    });
    expect(store.getState().order).toEqual(["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"]);
  });

  it("queues failed rows again by their edits flag before a run and leaves out those refused again", async () => {
    const { bridge, store } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv"], true);
    await enqueue(bridge, store, ["/m/c.mkv"], false);
    await enqueue(bridge, store, ["/m/d.mkv"], true);
    for (const path of ["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"]) {
      bridge.emit(
        "queue:file-done",
        fileDone(path, { ok: path === "/m/a.mkv", error: path === "/m/a.mkv" ? null : "broke" }),
      );
    }
    const running = store.run(false);
    await settle();
    expect(bridge.last("enqueue_files").args).toEqual({ paths: ["/m/b.mkv"], applyEdits: true });
    await bridge
      .last("enqueue_files")
      .answer([{ path: "/m/b.mkv", ok: false, error: "still scanning tracks — try again once scanning finishes" }]);
    expect(bridge.last("enqueue_files").args).toEqual({ paths: ["/m/c.mkv"], applyEdits: false });
    await bridge.last("enqueue_files").answer([{ path: "/m/c.mkv", ok: true, error: null }]);
    await running;
    expect(bridge.last("run_queue").args).toEqual({ paths: ["/m/c.mkv", "/m/d.mkv"], keepOriginal: false });
    expect(store.getState().rows["/m/b.mkv"]).toMatchObject({
      state: "error",
      error: "still scanning tracks — try again once scanning finishes",
    });
    expect(store.getState().order).toEqual(["/m/a.mkv", "/m/b.mkv", "/m/c.mkv", "/m/d.mkv"]);
    expect(store.getState().running).toBe(true);
  });

  it("sends a reorder only while running, without the running and done paths", async () => {
    const { bridge, store } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv", "/m/c.mkv", "/m/d.mkv"]);
    store.previewReorder(["/m/d.mkv", "/m/a.mkv", "/m/b.mkv", "/m/c.mkv"]);
    store.commitReorder();
    expect(bridge.sent("reorder_queue")).toHaveLength(0);

    void store.run(true);
    bridge.emit("queue:file-done", fileDone("/m/d.mkv"));
    bridge.emit("queue:progress", progress("/m/a.mkv"));
    store.previewReorder(movedOrder(store.getState().order, "/m/c.mkv", "/m/b.mkv"));
    store.commitReorder();
    expect(bridge.last("reorder_queue").args).toEqual({ newOrder: ["/m/c.mkv", "/m/b.mkv"] });
  });

  it("pauses only when the encoder was suspended, and remembers a refused pause for the running row", async () => {
    const { bridge, store } = await started();
    await enqueue(bridge, store, ["/m/a.mkv"]);
    bridge.emit("queue:progress", progress("/m/a.mkv"));
    const refused = store.pause();
    await bridge.last("pause_queue").answer(false);
    expect(await refused).toBe(false);
    expect(store.getState()).toMatchObject({ paused: false, pauseRefusedFor: "/m/a.mkv" });
    const paused = store.pause();
    await bridge.last("pause_queue").answer(true);
    expect(await paused).toBe(true);
    expect(store.getState()).toMatchObject({ paused: true, pauseRefusedFor: null });
    expect(stateLabel(store.getState().rows["/m/a.mkv"]!, true)).toBe("Paused");

    const failedResume = store.unpause();
    await bridge.last("resume_queue").fail("suspend/resume of process 42 failed");
    await failedResume;
    expect(store.getState().paused).toBe(true);
    store.cancelFile("/m/a.mkv");
    expect(store.getState().paused).toBe(false);
    expect(bridge.last("cancel_queue_file").args).toEqual({ path: "/m/a.mkv" });
  });

  it("asks before removing the running row, and clears all but the running row when told to go on", async () => {
    const { bridge, store, asked, answerWith } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"]);
    void store.run(true);
    bridge.emit("queue:progress", progress("/m/b.mkv"));

    answerWith(false);
    await store.removeRow("/m/b.mkv");
    expect(asked).toEqual(["This file is still being processed. Stop it and remove it from the queue?"]);
    expect(bridge.sent("dequeue_files")).toHaveLength(0);

    await store.clearAll();
    expect(asked.at(-1)).toBe("A file is still being processed. Stop it and clear the whole queue?");
    expect(bridge.last("dequeue_files").args).toEqual({ paths: ["/m/a.mkv", "/m/c.mkv"] });
    expect(store.getState().order).toEqual(["/m/b.mkv"]);
    expect(Object.keys(store.getState().rows)).toEqual(["/m/b.mkv"]);
    expect(bridge.sent("cancel_queue_file")).toHaveLength(0);

    answerWith(true);
    await store.clearAll();
    expect(bridge.last("cancel_queue_file").args).toEqual({ path: "/m/b.mkv" });
    expect(bridge.last("dequeue_files").args).toEqual({ paths: ["/m/b.mkv"] });
    expect(store.getState()).toMatchObject({ order: [], rows: {} });
  });

  it("removes a done row without asking", async () => {
    const { bridge, store, asked } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv"]);
    bridge.emit("queue:file-done", fileDone("/m/a.mkv", { final_path: "/out/a.mkv" }));
    await store.removeRow("/m/a.mkv");
    expect(asked).toEqual([]);
    expect(bridge.last("dequeue_files").args).toEqual({ paths: ["/m/a.mkv"] });
    expect(store.getState().order).toEqual(["/m/b.mkv"]);
  });

  it("asks before the window closes during a run and ends the window only when told to", async () => {
    const { bridge, asked, answerWith } = await started();
    answerWith(false);
    bridge.emit("app:close-requested", {});
    await settle();
    expect(asked).toEqual([
      "QuillBarrow is still encoding. Closing it now will cancel the encode, and progress on this file will be lost. The track and name choices made in Organise are lost too.",
    ]);
    expect(bridge.sent("shell:window.destroy")).toHaveLength(0);
    answerWith(true);
    bridge.emit("app:close-requested", {});
    await settle();
    await bridge.last("shell:window.destroy").fail("There is no window to close.");
    expect(asked.at(-1)).toBe("failure: There is no window to close.");
  });
});

describe("the close question", () => {
  it.each([
    [0, ""],
    [1, " The file waiting in the queue won't be written."],
    [3, " The 3 files waiting in the queue won't be written."],
  ])("with %i file(s) waiting names them and the choices made in Organise", (waiting, middle) => {
    expect(closeQuestion(waiting)).toBe(
      "QuillBarrow is still encoding. Closing it now will cancel the encode, and progress on this file will be lost." +
        middle +
        " The track and name choices made in Organise are lost too.",
    );
  });

  it("counts the files still waiting when the window is closed", async () => {
    const { bridge, store, asked, answerWith } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv", "/m/c.mkv"]);
    bridge.emit("queue:progress", progress("/m/a.mkv"));
    answerWith(false);
    bridge.emit("app:close-requested", {});
    await settle();
    expect(asked.at(-1)).toContain(" The 2 files waiting in the queue won't be written.");
  });
});

describe("a file that is only remuxed", () => {
  it("shows as running once the native side says the run goes on, and the next one after it ends", async () => {
    const { bridge, store } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv", "/m/later.mkv"], true);
    store.previewReorder(["/m/b.mkv", "/m/a.mkv", "/m/later.mkv"]);
    void store.run(true, ["/m/b.mkv", "/m/a.mkv"]);
    await settle();
    expect(bridge.last("run_queue").args).toEqual({ paths: ["/m/b.mkv", "/m/a.mkv"], keepOriginal: true });
    expect(bridge.sent("get_queue_running")).toHaveLength(1);
    await bridge.last("run_queue").answer(null);
    await bridge.last("get_queue_running").answer(true);
    expect(store.getState().rows["/m/b.mkv"]!.state).toBe("running");
    expect(stateLabel(store.getState().rows["/m/b.mkv"]!, false)).toBe("Writing");
    expect(store.getState().rows["/m/a.mkv"]!.state).toBe("queued");

    bridge.emit("queue:file-done", fileDone("/m/b.mkv", { final_path: "/out/b.mkv" }));
    await bridge.last("get_queue_running").answer(true);
    expect(store.getState().rows["/m/a.mkv"]!.state).toBe("running");
    // A path queued outside the run is never taken for the one being written.
    bridge.emit("queue:file-done", fileDone("/m/a.mkv", { final_path: "/out/a.mkv" }));
    await bridge.last("get_queue_running").answer(true);
    expect(store.getState().rows["/m/later.mkv"]!.state).toBe("queued");
  });

  it("stays queued when the answer comes after the run ended or an encode reports progress", async () => {
    const { bridge, store } = await started();
    await enqueue(bridge, store, ["/m/a.mkv", "/m/b.mkv"]);
    void store.run(true);
    await settle();
    await bridge.last("run_queue").answer(null);
    bridge.emit("queue:progress", progress("/m/a.mkv"));
    await bridge.last("get_queue_running").answer(true);
    expect(store.getState().rows["/m/b.mkv"]!.state).toBe("queued");

    bridge.emit("queue:file-done", fileDone("/m/a.mkv", { ok: false, cancelled: true }));
    bridge.emit("queue:file-done", fileDone("/m/b.mkv"));
    bridge.emit("queue:done", {});
    for (const check of bridge.sent("get_queue_running").slice(-2)) await check.answer(true);
    expect(store.getState().rows["/m/a.mkv"]!.state).toBe("queued");
  });
});

describe("moving waiting rows", () => {
  const rows = (states: Record<string, QueueRow["state"]>) =>
    Object.fromEntries(Object.entries(states).map(([path, state]) => [path, { ...newRow(path), state }]));

  it.each([
    [["a", "b", "c", "d"], "d", "a", ["d", "a", "b", "c"]],
    [["a", "b", "c", "d"], "a", "c", ["b", "c", "a", "d"]],
    [["a", "b"], "a", "a", ["a", "b"]],
    [["a", "b"], "a", "x", ["a", "b"]],
  ])("dragging in %j: %s onto %s gives %j", (order, dragged, target, expected) => {
    expect(movedOrder(order, dragged, target)).toEqual(expected);
  });

  it("steps a queued row past the next queued one, skipping done and running rows, and stops at the ends", () => {
    const order = ["run", "q1", "done", "q2", "q3"];
    const states = rows({ run: "running", q1: "queued", done: "done", q2: "queued", q3: "queued" });
    expect(steppedOrder(order, states, "q2", -1)).toEqual(["run", "q2", "q1", "done", "q3"]);
    expect(steppedOrder(order, states, "q1", 1)).toEqual(["run", "done", "q2", "q1", "q3"]);
    expect(steppedOrder(order, states, "q1", -1)).toBe(order);
    expect(steppedOrder(order, states, "q3", 1)).toBe(order);
    expect(steppedOrder(order, states, "run", 1)).toBe(order);
  });
});

describe("the queue's table", () => {
  it("puts the running row first and numbers only waiting and running rows", () => {
    const order = ["a", "b", "c", "d"];
    const rows = {
      a: { ...newRow("a"), state: "done" as const },
      b: newRow("b"),
      c: { ...newRow("c"), state: "running" as const },
      d: { ...newRow("d"), state: "error" as const },
    };
    const layout = queueLayout({ rows, order, running: true });
    expect(layout.shown.map(({ row, position }) => [row.path, position])).toEqual([
      ["c", 1],
      ["a", null],
      ["b", 2],
      ["d", null],
    ]);
    expect(layout).toMatchObject({ singleRow: false, allFinished: false, hasHistory: true, written: 1, failed: 1 });
    const finished = queueLayout({ rows: { a: rows.a, d: rows.d }, order: ["a", "d", "gone"], running: false });
    expect(finished).toMatchObject({ allFinished: true, singleRow: false });
    // A run with a failure never says every file was written.
    expect(finishedTitle(finished)).toBe("1 of 2 files written — 1 failed");
    expect(finishedTitle({ written: 3, failed: 0 })).toBe("All 3 files written");
    expect(queueLayout({ rows: { b: rows.b }, order: ["b"], running: false })).toMatchObject({
      singleRow: true,
      hasHistory: false,
      allFinished: false,
    });
  });

  it.each([
    [elapsedText, 59.6, "1:00"],
    [elapsedText, 7, "0:07"],
    [elapsedText, 3725, "1h 2m"],
    [elapsedText, Number.NaN, "—"],
    [etaText, 30, "1m"],
    [etaText, 7190, "1h 59m"],
    [etaText, 150, "3m"],
    [etaText, null, "—"],
    [sizeText, 1_610_612_736, "1.5 GB"],
    [sizeText, 524_288_000, "500 MB"],
    [sizeText, null, "—"],
  ] as const)("%o of %s is %s", (format, value, text) => {
    expect((format as (value: number | null) => string)(value)).toBe(text);
  });
});

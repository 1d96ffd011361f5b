import { useEffect, useState, useSyncExternalStore } from "react";
import { errorText } from "../bridge/bridge";
import {
  call,
  follow,
  followReconnect,
  type BridgeLike,
  type EnqueueEntry,
  type QueueFileDone,
  type QueueProgress,
} from "../bridge/commands";

export type QueueRowState = "queued" | "running" | "done" | "error";

export interface QueueRow {
  path: string;
  state: QueueRowState;
  percent: number;
  fps: number | null;
  etaSeconds: number | null;
  elapsedSeconds: number | null;
  error: string | null;
  finalPath: string | null;
  applyEdits: boolean;
}

export interface QueueState {
  rows: Readonly<Record<string, QueueRow>>;
  order: readonly string[];
  running: boolean;
  paused: boolean;
  // The running row whose last pause was refused because no encoder was
  // running for it (a remux, or between passes).
  pauseRefusedFor: string | null;
  // What the run says the user should know (the computer may sleep); shown
  // until the next page load.
  notice: string | null;
}

export interface EnqueueAnswer {
  accepted: string[];
  refused: EnqueueEntry[];
}

// Asks the user a yes-or-no question; true when confirmed.
export type AskUser = (
  message: string,
  options: { title: string; okLabel: string; cancelLabel: string },
) => Promise<boolean>;

export function newRow(path: string, applyEdits = true): QueueRow {
  return {
    path,
    state: "queued",
    percent: 0,
    fps: null,
    etaSeconds: null,
    elapsedSeconds: null,
    error: null,
    finalPath: null,
    applyEdits,
  };
}

const emptyState: QueueState = {
  rows: {},
  order: [],
  running: false,
  paused: false,
  pauseRefusedFor: null,
  notice: null,
};

// A row after a progress event that arrived `elapsedMs` after the path's
// first one.
export function progressedRow(row: QueueRow, progress: QueueProgress, elapsedMs: number): QueueRow {
  return {
    ...row,
    state: "running",
    percent: progress.overall_percent ?? progress.percent ?? 0,
    fps: progress.fps,
    etaSeconds: progress.eta_seconds,
    elapsedSeconds: elapsedMs / 1000,
  };
}

// A row after its file ended: a stopped file waits again from the start.
export function finishedRow(row: QueueRow, done: QueueFileDone): QueueRow {
  if (done.cancelled) return newRow(row.path, row.applyEdits);
  return {
    ...row,
    state: done.ok ? "done" : "error",
    percent: done.ok ? 100 : row.percent,
    fps: null,
    etaSeconds: null,
    error: done.error,
    finalPath: done.final_path,
  };
}

// The order with `dragged` taken out and put at the index `target` had
// before; unchanged when either is missing or they are the same.
export function movedOrder(order: readonly string[], dragged: string, target: string): readonly string[] {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return order;
  const next = order.filter((path) => path !== dragged);
  next.splice(to, 0, dragged);
  return next;
}

// The order with `path` moved one place up (-1) or down (+1) among the
// queued rows, skipping rows that are not waiting; unchanged at either end.
export function steppedOrder(
  order: readonly string[],
  rows: Readonly<Record<string, QueueRow>>,
  path: string,
  step: -1 | 1,
): readonly string[] {
  if (rows[path]?.state !== "queued") return order;
  const waiting = order.filter((entry) => rows[entry]?.state === "queued");
  const at = waiting.indexOf(path);
  const neighbour = waiting[at + step];
  if (neighbour === undefined) return order;
  return movedOrder(order, path, neighbour);
}

// The page's copy of the native write queue. It lives as long as the page,
// so its rows and subscriptions survive every change of stage.
// The close question during a run: what is lost with the running encode,
// the files still waiting, and what was decided in Organise, which lives
// only as long as the window.
export function closeQuestion(waiting: number): string {
  const base =
    "QuillBarrow is still encoding. Closing it now will cancel the encode, and progress on this file will be lost.";
  const queued =
    waiting === 0 ? "" : ` The ${waiting === 1 ? "file" : `${waiting} files`} waiting in the queue won't be written.`;
  return `${base}${queued} The track and name choices made in Organise are lost too.`;
}

export class QueueStore {
  private state: QueueState = emptyState;
  private readonly listeners = new Set<() => void>();
  private readonly firstProgress = new Map<string, number>();
  // The paths handed to the native run in progress that have not ended yet,
  // in the order they were handed over.
  private runPaths: string[] = [];
  private ask: AskUser | null = null;
  private onFailure: ((text: string) => void) | null = null;

  constructor(
    private readonly bridge: BridgeLike,
    private readonly now: () => number = () => Date.now(),
  ) {}

  start(): () => void {
    const stops = [
      follow(this.bridge, "queue:progress", (progress) => this.progress(progress)),
      follow(this.bridge, "queue:file-done", (done) => this.fileDone(done)),
      follow(this.bridge, "queue:done", () => {
        this.runPaths = [];
        this.set({ running: false, paused: false, pauseRefusedFor: null });
      }),
      // A finish action not taken is the finish dialog's to say.
      follow(this.bridge, "queue:notice", (notice) => {
        if (typeof notice?.message === "string" && !notice.finish_action) this.set({ notice: notice.message });
      }),
      follow(this.bridge, "app:close-requested", () => void this.askToClose()),
      followReconnect(this.bridge, () => this.readRunning("after a lost connection")),
    ];
    this.readRunning("at start");
    return () => {
      for (const stop of stops) stop();
    };
  }

  // A page loaded while a run goes on learns it here; a page whose
  // connection was lost also learns that the run ended meanwhile (its
  // "queue:done" never arrived).
  private readRunning(when: "at start" | "after a lost connection"): void {
    call(this.bridge, "get_queue_running", {}).then(
      (running) => {
        if (running === true && !this.state.running) {
          this.set({ running: true });
        } else if (running === false && this.state.running && when === "after a lost connection") {
          this.runPaths = [];
          this.set({ running: false, paused: false, pauseRefusedFor: null });
        }
      },
      () => undefined,
    );
  }

  // Who asks the user before a running encode is stopped, and where a
  // failure the user must see is told.
  setPrompts(ask: AskUser, onFailure: (text: string) => void): void {
    this.ask = ask;
    this.onFailure = onFailure;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): QueueState => this.state;

  async enqueue(paths: readonly string[], applyEdits = true): Promise<EnqueueAnswer> {
    const wanted = paths.filter((path) => !isLocked(this.state.rows[path]?.state));
    if (wanted.length === 0) return { accepted: [], refused: [] };
    const answer = await call(this.bridge, "enqueue_files", { paths: wanted, applyEdits });
    const entries = Array.isArray(answer) ? answer : [];
    const accepted = entries.filter((entry) => entry.ok).map((entry) => entry.path);
    const refused = entries.filter((entry) => !entry.ok);
    if (accepted.length > 0) {
      const rows = { ...this.state.rows };
      const order = [...this.state.order];
      for (const path of accepted) {
        this.firstProgress.delete(path);
        rows[path] = newRow(path, applyEdits);
        if (!order.includes(path)) order.push(path);
      }
      this.set({ rows, order });
    }
    return { accepted, refused };
  }

  async run(keepOriginal: boolean, paths?: readonly string[]): Promise<void> {
    const candidates = (paths ?? this.state.order).filter((path) => this.state.rows[path]?.state !== "done");
    const failed = candidates.filter((path) => this.state.rows[path]?.state === "error");
    const requeued = new Set<string>();
    for (const applyEdits of [true, false]) {
      const pass = failed.filter((path) => (this.state.rows[path]?.applyEdits ?? true) === applyEdits);
      if (pass.length === 0) continue;
      let answer: EnqueueAnswer;
      try {
        answer = await this.enqueue(pass, applyEdits);
      } catch (error) {
        answer = { accepted: [], refused: pass.map((path) => ({ path, ok: false, error: errorText(error) })) };
      }
      for (const path of answer.accepted) requeued.add(path);
      if (answer.refused.length > 0) {
        const rows = { ...this.state.rows };
        for (const entry of answer.refused) {
          const row = rows[entry.path];
          if (row) rows[entry.path] = { ...row, state: "error", error: entry.error };
        }
        this.set({ rows });
      }
    }
    const toRun = candidates.filter((path) => !failed.includes(path) || requeued.has(path));
    if (toRun.length === 0) return;
    if (!this.state.running) this.runPaths = [];
    for (const path of toRun) if (!this.runPaths.includes(path)) this.runPaths.push(path);
    this.set({ running: true, paused: false, pauseRefusedFor: null });
    // The native run has started once the call answers.
    call(this.bridge, "run_queue", { paths: toRun, keepOriginal }).then(
      () => this.checkWriting(),
      () => undefined,
    );
  }

  cancelFile(path: string): void {
    this.set({ paused: false });
    call(this.bridge, "cancel_queue_file", { path }).catch(() => undefined);
  }

  previewReorder(order: readonly string[]): void {
    this.set({ order });
  }

  commitReorder(): void {
    if (!this.state.running) return;
    const newOrder = this.state.order.filter((path) => {
      const state = this.state.rows[path]?.state;
      return state !== "running" && state !== "done";
    });
    call(this.bridge, "reorder_queue", { newOrder }).catch(() => undefined);
  }

  async pause(): Promise<boolean> {
    const running = this.runningPath();
    let answer: boolean;
    try {
      answer = (await call(this.bridge, "pause_queue", {})) === true;
    } catch {
      return false;
    }
    if (answer) this.set({ paused: true, pauseRefusedFor: null });
    else this.set({ pauseRefusedFor: running });
    return answer;
  }

  async unpause(): Promise<void> {
    try {
      await call(this.bridge, "resume_queue", {});
    } catch {
      return;
    }
    this.set({ paused: false });
  }

  reset(): void {
    const paths = [...this.state.order];
    call(this.bridge, "dequeue_files", { paths }).catch(() => undefined);
    this.set({ rows: {}, order: [], paused: false, pauseRefusedFor: null });
  }

  async removeRow(path: string): Promise<void> {
    if (this.state.rows[path]?.state === "running") {
      const confirmed = await this.confirm(
        "This file is still being processed. Stop it and remove it from the queue?",
        "Stop and remove",
      );
      if (!confirmed) return;
      this.cancelFile(path);
    }
    call(this.bridge, "dequeue_files", { paths: [path] }).catch(() => undefined);
    const rows = { ...this.state.rows };
    delete rows[path];
    this.runPaths = this.runPaths.filter((entry) => entry !== path);
    this.set({ rows, order: this.state.order.filter((entry) => entry !== path) });
  }

  async clearAll(): Promise<void> {
    const order = [...this.state.order];
    const running = order.find((path) => this.state.rows[path]?.state === "running");
    if (running !== undefined) {
      const confirmed = await this.confirm(
        "A file is still being processed. Stop it and clear the whole queue?",
        "Stop and clear",
      );
      if (!confirmed) {
        const others = order.filter((path) => path !== running);
        call(this.bridge, "dequeue_files", { paths: others }).catch(() => undefined);
        const row = this.state.rows[running];
        this.runPaths = this.runPaths.filter((path) => path === running);
        this.set({ order: row ? [running] : [], rows: row ? { [running]: row } : {} });
        return;
      }
      this.cancelFile(running);
    }
    call(this.bridge, "dequeue_files", { paths: order }).catch(() => undefined);
    this.runPaths = [];
    this.set({ rows: {}, order: [] });
  }

  // The files still waiting their turn in this run.
  private waitingCount(): number {
    return this.state.order.filter((path) => this.state.rows[path]?.state === "queued").length;
  }

  private runningPath(): string | null {
    return this.state.order.find((path) => this.state.rows[path]?.state === "running") ?? null;
  }

  private confirm(message: string, okLabel: string): Promise<boolean> {
    if (!this.ask) return Promise.resolve(false);
    return this.ask(message, { title: "Stop this encode?", okLabel, cancelLabel: "Continue encoding" });
  }

  private async askToClose(): Promise<void> {
    if (!this.ask) return;
    const confirmed = await this.ask(closeQuestion(this.waitingCount()), {
      title: "Cancel this encode?",
      okLabel: "Close and cancel",
      cancelLabel: "Continue encoding",
    });
    if (!confirmed) return;
    try {
      await call(this.bridge, "shell:window.destroy", {});
    } catch (error) {
      this.onFailure?.(errorText(error));
    }
  }

  private progress(progress: QueueProgress): void {
    const now = this.now();
    if (!this.firstProgress.has(progress.path)) this.firstProgress.set(progress.path, now);
    const row = this.state.rows[progress.path];
    if (!row) return;
    const since = this.firstProgress.get(progress.path) ?? now;
    this.set({ rows: { ...this.state.rows, [progress.path]: progressedRow(row, progress, now - since) } });
  }

  private fileDone(done: QueueFileDone): void {
    this.runPaths = this.runPaths.filter((path) => path !== done.path);
    if (done.cancelled) this.firstProgress.delete(done.path);
    const row = this.state.rows[done.path];
    if (row) {
      const pauseRefusedFor = this.state.pauseRefusedFor === done.path ? null : this.state.pauseRefusedFor;
      this.set({ rows: { ...this.state.rows, [done.path]: finishedRow(row, done) }, pauseRefusedFor });
    }
    if (this.state.running) this.checkWriting();
  }

  // A file that is only remuxed sends no progress: while the native run
  // goes on and no row reports progress, the first path of the run still
  // waiting is the one being written, so it shows as running.
  private checkWriting(): void {
    call(this.bridge, "get_queue_running", {}).then(
      (running) => {
        if (running !== true || !this.state.running || this.runningPath() !== null) return;
        const writing = this.state.order.find(
          (path) => this.runPaths.includes(path) && this.state.rows[path]?.state === "queued",
        );
        const row = writing === undefined ? undefined : this.state.rows[writing];
        if (!row) return;
        this.set({ rows: { ...this.state.rows, [row.path]: { ...row, state: "running" } } });
      },
      () => undefined,
    );
  }

  private set(changes: Partial<QueueState>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of this.listeners) listener();
  }
}

function isLocked(state: QueueRowState | undefined): boolean {
  return state === "queued" || state === "running";
}

export type QueueView = QueueState & { store: QueueStore };

// The queue store for the life of the calling component (the shell).
export function useQueueStore(bridge: BridgeLike): QueueView {
  const [store] = useState(() => new QueueStore(bridge));
  useEffect(() => store.start(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return { ...state, store };
}

// The commands and events the page uses, by name, with their arguments and
// results, and the typed ways to call and follow them.

import type {
  ApplyFileResult,
  DownloadEvent,
  FinishCountdown,
  HealthReport,
  HealthSummary,
  SessionFileRecord,
  DestinationEntry,
  UpdateRelease,
} from "./records";
import type { Channel, UnlistenFn } from "./bridge";
import type { NativeCommandMap, NoArgs } from "./nativeCommands";

export type {
  ApplyFileResult,
  ConvertProgress,
  EnqueueEntry,
  FinishCountdown,
  HealthSummary,
  LanguageOption,
  NotWrittenEdit,
} from "./records";
export type { NoArgs } from "./nativeCommands";

// The shell's own operations, which the native command table doesn't hold.
export interface ShellCommandMap {
  "shell:dialog.open": { args: OpenDialogOptions; result: string | string[] | null };
  "shell:dialog.save": { args: SaveDialogOptions; result: string | null };
  "shell:app.version": { args: NoArgs; result: string };
  "shell:opener.reveal_item_in_dir": { args: { path: string }; result: null };
  "shell:updater.check": { args: NoArgs; result: UpdateRelease | null };
  "shell:updater.download_and_install": { args: { rid: number; onEvent: Channel<DownloadEvent> }; result: null };
  "shell:process.restart": { args: NoArgs; result: null };
  "shell:window.destroy": { args: NoArgs; result: null };
}

// Every command: the native table's (nativeCommands.ts, written from the
// table itself and checked against it by a native test) and the shell's.
export interface CommandMap extends NativeCommandMap, ShellCommandMap {}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: boolean;
  directory: boolean;
  filters: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath: string;
  filters: DialogFilter[];
}

// A running encode's progress; the numbers are null until the encoder
// reports them.
export interface QueueProgress {
  path: string;
  pass_index?: number;
  pass_count?: number;
  percent: number | null;
  overall_percent: number | null;
  fps: number | null;
  speed?: number | null;
  eta_seconds: number | null;
}

export interface QueueFileDone {
  path: string;
  ok: boolean;
  cancelled: boolean;
  error: string | null;
  final_path: string | null;
}

// The window's drag and drop: "enter" and "drop" carry the paths, "over"
// and "drop" the position.
export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

// An input a scan left out, and why ("missing", "permission denied",
// "empty folder", "not a video", …).
export interface SkippedInput {
  path: string;
  reason: string;
}

export interface EventMap {
  "health:started": { folder: string; total: number };
  "health:file": { checked: number; total: number; report: HealthReport | null };
  "health:done": HealthSummary;
  "scan:file-result": SessionFileRecord;
  "scan:done": { skipped: string[]; skipped_reasons?: SkippedInput[] };
  "session:file-rewritten": { path: string; final_path: string };
  "session:destinations": DestinationEntry[];
  "apply:file-result": ApplyFileResult;
  "apply:done": Record<string, never> | null;
  "compress:sample-progress": { path: string; percent: number | null };
  "shell:drag-drop": DragDropEvent;
  "queue:progress": QueueProgress;
  "queue:file-done": QueueFileDone;
  "queue:done": Record<string, never> | null;
  // With `finish_action`: the sleep or shut down chosen for the queue's end
  // that the system would not take.
  "queue:notice": { message: string; finish_action?: "sleep" | "shutdown" };
  "queue:finish-action": FinishCountdown;
  "queue:finish-action-ended": { performed: boolean; action?: string } | null;
  "app:close-requested": Record<string, never> | null;
}

export type EventName = keyof EventMap;

// What the page needs of the bridge: calls and events. The page's bridge
// is one; tests hand in a scripted one.
export interface BridgeLike {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn;
  // Calls `handler` each time the connection is back after it was lost;
  // a bridge that never loses one need not have it.
  onReconnect?(handler: () => void): UnlistenFn;
}

export function call<K extends CommandName>(
  bridge: BridgeLike,
  cmd: K,
  args: CommandArgs<K>,
): Promise<CommandResult<K>> {
  return bridge.invoke<CommandResult<K>>(cmd, args as Record<string, unknown>);
}

export function follow<E extends EventName>(
  bridge: BridgeLike,
  event: E,
  handler: (payload: EventMap[E]) => void,
): UnlistenFn {
  return bridge.listen<EventMap[E]>(event, handler);
}

// Calls `handler` each time the connection is back after it was lost (the
// events sent meanwhile never arrived, so what a view reads when it starts
// it reads again here), until the returned function is called.
export function followReconnect(bridge: BridgeLike, handler: () => void): UnlistenFn {
  return bridge.onReconnect?.(handler) ?? (() => {});
}

import { act } from "@testing-library/react";
import { CommandError, type UnlistenFn } from "../bridge/bridge";
import type { BridgeLike } from "../bridge/commands";

export interface ScriptedCall {
  cmd: string;
  args: Record<string, unknown>;
  answer: (value: unknown) => Promise<void>;
  fail: (text: string) => Promise<void>;
}

// Plays the native side for a test: every call waits until the test answers
// it, and events are sent when the test says so. An answer lands inside
// act(), so what the page does with it (its state updates and the renders
// they cause) is done when the answer's promise resolves, however slow the
// machine: outside act(), React renders on a task of its own, which a busy
// machine may run after the test has read the page.
export class ScriptedBridge implements BridgeLike {
  readonly calls: ScriptedCall[] = [];
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.calls.push({
        cmd,
        args,
        answer: (value) =>
          act(async () => {
            resolve(value as T);
            await settle();
          }),
        fail: (text) =>
          act(async () => {
            reject(new CommandError(text));
            await settle();
          }),
      });
    });
  }

  listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
    const entry = (payload: unknown) => handler(payload as T);
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(entry);
    return () => set.delete(entry);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }

  listening(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  // The calls of one command, in the order they were made.
  sent(cmd: string): ScriptedCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  last(cmd: string): ScriptedCall {
    const found = this.sent(cmd).at(-1);
    if (!found) throw new Error(`${cmd} was not called`);
    return found;
  }
}

// The timer of the test run itself, taken before any test fakes the timers:
// an answer settles the same way whether the test's clock is real or fake.
const realSetTimeout = globalThis.setTimeout;

// Lets every promise reaction that is ready run.
export function settle(): Promise<void> {
  return new Promise((done) => realSetTimeout(done, 0));
}

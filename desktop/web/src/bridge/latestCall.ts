// Calls sent on every keystroke run on the native side's task pool, where
// two calls for the same thing may be stored in either order. So for each
// key (command, file, field) at most one call is in flight: a call made
// meanwhile waits, a later one replaces it, and when the call in flight
// returns the latest waiting value is sent. Every caller's promise settles
// with the answer of its own call or of the one that replaced it.

interface Waiting<T> {
  send: () => Promise<T>;
  callers: { resolve: (value: T) => void; reject: (error: unknown) => void }[];
}

export class LatestCallGate {
  private readonly busy = new Set<string>();
  private readonly waiting = new Map<string, Waiting<unknown>>();

  run<T>(key: string, send: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const caller = { resolve: resolve as (value: unknown) => void, reject };
      if (!this.busy.has(key)) {
        this.start(key, { send, callers: [caller] });
        return;
      }
      const replaced = this.waiting.get(key);
      this.waiting.set(key, { send, callers: [...(replaced?.callers ?? []), caller] });
    });
  }

  // Whether a call for the key is in flight.
  inFlight(key: string): boolean {
    return this.busy.has(key);
  }

  private start(key: string, call: Waiting<unknown>): void {
    this.busy.add(key);
    let sent: Promise<unknown>;
    try {
      sent = call.send();
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      (value) => this.finish(key, call, (caller) => caller.resolve(value)),
      (error: unknown) => this.finish(key, call, (caller) => caller.reject(error)),
    );
  }

  private finish(
    key: string,
    call: Waiting<unknown>,
    settle: (caller: Waiting<unknown>["callers"][number]) => void,
  ): void {
    this.busy.delete(key);
    const next = this.waiting.get(key);
    this.waiting.delete(key);
    if (next) this.start(key, next);
    for (const caller of call.callers) settle(caller);
  }
}

// The key of a keystroke call: the command, the thing it changes and the
// fields it carries, so that edits of different fields never replace
// one another.
export function keystrokeKey(cmd: string, target: string, fields: readonly string[]): string {
  return JSON.stringify([cmd, target, [...fields].sort()]);
}

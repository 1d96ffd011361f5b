// Loaded before anything else of a test run (vitest.config.ts), so that
// React's scheduler, which keeps the setImmediate it finds when it loads,
// takes this one.
//
// React renders an update made outside act() on a task of its own
// (setImmediate here), which a quiet machine runs before the test's next
// timer and a busy one may run after it. Every such task runs late here, as
// on the busiest machine, so a test that reads the page before what it
// waits for has been drawn fails every time, not now and then under load.
// Once a file's tests are over its page goes, so a render still waiting
// then is dropped, and what comes after runs on time as it would anyway.
import { afterAll } from "vitest";

const realSetImmediate = globalThis.setImmediate;
const realClearImmediate = globalThis.clearImmediate;
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;
const lateRuns = new WeakMap<object, ReturnType<typeof setTimeout>>();
const waiting = new Set<ReturnType<typeof setTimeout>>();
let delaying = true;
globalThis.setImmediate = Object.assign(
  (callback: (...args: unknown[]) => void, ...args: unknown[]) => {
    if (!delaying) return realSetImmediate(callback, ...args);
    const handle = realSetImmediate(() => {
      if (!delaying) return callback(...args);
      const late = realSetTimeout(() => {
        waiting.delete(late);
        callback(...args);
      }, 3);
      waiting.add(late);
      lateRuns.set(handle, late);
    });
    return handle;
  },
  { __promisify__: realSetImmediate.__promisify__ },
) as typeof setImmediate;
globalThis.clearImmediate = (handle) => {
  if (!handle) return;
  realClearImmediate(handle);
  const late = lateRuns.get(handle);
  if (late) {
    realClearTimeout(late);
    waiting.delete(late);
  }
};
afterAll(() => {
  delaying = false;
  for (const late of waiting) realClearTimeout(late);
  waiting.clear();
});

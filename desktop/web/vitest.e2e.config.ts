import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Browser tests: headless Chromium against the real executable in --serve mode.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // Each file starts its own browser and programs (data folders, ports and
    // tools of its own), and most of a file's time is spent waiting for the
    // real tools and the page: files run side by side, one for each
    // processor up to four.
    fileParallelism: true,
    maxWorkers: Math.min(4, availableParallelism()),
    // The page's first answers and the tools behind them take seconds on a busy
    // machine; a poll gives up after 10 s rather than the default 1 s.
    expect: { poll: { timeout: 10_000 } },
  },
});

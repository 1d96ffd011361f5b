import { defineConfig } from "vitest/config";

// Browser tests: headless Chromium against the real executable in --serve mode.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});

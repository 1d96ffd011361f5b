import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/lateRenders.ts", "src/test/setup.ts"],
    css: { modules: { classNameStrategy: "non-scoped" } },
    // A worker for every processor: the default leaves one out, which on a
    // two-processor machine runs the files one after another.
    maxWorkers: availableParallelism(),
    // Files run in VM contexts of workers that live on, not in a process
    // each: the suite takes about a third of the processor time (44 against
    // 120 processor-seconds on two processors), and each file still has
    // globals and modules of its own.
    pool: "vmForks",
  },
});

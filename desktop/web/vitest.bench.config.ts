import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Measurements, not tests: run with `npm run bench`; they report numbers and
// never fail on time. They run React's production build, as the page ships
// it (NODE_ENV=production, set by the script).
export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["bench/**/*.bench.{ts,tsx}"],
    css: { modules: { classNameStrategy: "non-scoped" } },
    testTimeout: 600_000,
  },
});

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { createLogger, defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const require = createRequire(import.meta.url);

// The six font faces the style sheet names, taken from the @fontsource
// packages at build time so no font file lives in the repository.
export const fontFiles = [
  ["@fontsource/dm-sans", "dm-sans-latin-400-normal.woff2"],
  ["@fontsource/dm-sans", "dm-sans-latin-500-normal.woff2"],
  ["@fontsource/dm-sans", "dm-sans-latin-600-normal.woff2"],
  ["@fontsource/dm-sans", "dm-sans-latin-700-normal.woff2"],
  ["@fontsource/jetbrains-mono", "jetbrains-mono-latin-400-normal.woff2"],
  ["@fontsource/jetbrains-mono", "jetbrains-mono-latin-500-normal.woff2"],
] as const;

function fontSource(pkg: string, file: string): string {
  return join(dirname(require.resolve(`${pkg}/package.json`)), "files", file);
}

// Serves the fonts under /fonts/ in development and writes them to
// fonts/ in the build output.
function fonts(): Plugin {
  return {
    name: "qb-fonts",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const match = req.url?.match(/^\/fonts\/([^/?#]+)$/);
        const entry = match && fontFiles.find(([, file]) => file === match[1]);
        if (!entry) return next();
        res.setHeader("Content-Type", "font/woff2");
        res.end(readFileSync(fontSource(entry[0], entry[1])));
      });
    },
    generateBundle() {
      for (const [pkg, file] of fontFiles) {
        this.emitFile({ type: "asset", fileName: `fonts/${file}`, source: readFileSync(fontSource(pkg, file)) });
      }
    },
  };
}

// The style sheet names the fonts by their served paths, which exist only in
// the output; Vite's note that it left them unresolved is expected.
const logger = createLogger();
const warn = logger.warn;
logger.warn = (message, options) => {
  if (/^\/fonts\/\S+ referenced in .* didn't resolve at build time/.test(message)) return;
  warn(message, options);
};

export default defineConfig({
  customLogger: logger,
  plugins: [react(), fonts()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.QB_PAGE_OUT_DIR || "dist",
    emptyOutDir: true,
    // One script and one style sheet: the policy names the script's hash.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
});

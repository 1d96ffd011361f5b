// ESLint for the page (run from desktop/web/lint by scripts/test, or by hand:
// `npx eslint` here). The page lies one folder up.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const pageLayers = [
  "bridge",
  "boot",
  "format",
  "controls",
  "shell",
  "updater",
  "session",
  "compress",
  "settings",
  "subtitles",
  "organise",
  "queue",
  "tools",
  "app",
];

export default tseslint.config(
  { basePath: "..", ignores: ["node_modules/**", "dist/**", "lint/**", "public/**", "test-results/**"] },
  {
    basePath: "..",
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A leading "_" marks a name left unused on purpose (a field dropped
      // from a copy, an argument a signature needs).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" },
      ],
    },
  },
  // The page's folders in layers, from the bottom up: a file may import its
  // own folder and the folders below it, never one above. The bridge carries
  // the calls and the records (bridge/records.ts) and imports nothing of the
  // features; a part two folders need moves down (a control to controls/).
  // Tests may use any folder and the helpers in test/.
  ...pageLayers.map((folder, level) => ({
    basePath: "..",
    files: [`**/src/${folder}/**/*.{ts,tsx}`],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: `^(\\.\\./)+(${[...pageLayers.slice(level + 1), "test"].join("|")})(/|$)`,
              message: `src/${folder} imports only the folders below it: those listed before it in lint/eslint.config.js.`,
            },
          ],
        },
      ],
    },
  })),
);

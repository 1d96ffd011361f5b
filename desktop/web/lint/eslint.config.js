// ESLint for the page (run from desktop/web/lint by scripts/test, or by hand:
// `npx eslint` here). The page lies one folder up.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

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
  {
    // The bridge lies below every feature folder: it carries the calls and
    // the records (bridge/records.ts) and imports nothing of the features.
    basePath: "..",
    files: ["**/src/bridge/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "^\\.\\./(?!test/)",
              message: "The bridge imports no feature folder; put the record the bridge needs in bridge/records.ts.",
            },
          ],
        },
      ],
    },
  },
);

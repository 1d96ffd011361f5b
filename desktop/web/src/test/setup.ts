import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, expect } from "vitest";

// The first render and the first query by role in a fresh jsdom pay for
// compiling React's and Testing Library's code and for reading jsdom's own
// style sheet: a second or more on a busy machine, which would count against
// whichever test of the file runs first. Paid here, while the file loads,
// it counts against none.
if (expect.getState().testPath?.endsWith(".tsx")) {
  render(createElement("button", { type: "button" }, "warm up"));
  screen.getByRole("button", { name: "warm up" });
  cleanup();
}

afterEach(() => cleanup());

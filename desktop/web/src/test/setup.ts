import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, expect } from "vitest";

// jsdom works a computed style out afresh on every call, matching every rule
// of its built-in style sheet, and a query by role with a name asks for the
// display and visibility of every element it passes: more than half of a
// whole-page test's time, so that such tests ran past their timeout on a busy
// machine. No test loads a style sheet of its own, so those two values follow
// from the built-in sheet alone: display from the element's name and the few
// attributes that sheet reads, the same for every such element (worked out
// once by jsdom, then kept), and visibility "visible". An element with a style
// attribute, or below one, and the few the sheet treats by their place in the
// page, are worked out by jsdom as before, and so is every other property.
const computedStyle = window.getComputedStyle.bind(window);
const displayByKind = new Map<string, string>();
const placeDependent = new Set(["SUMMARY", "COLGROUP", "COL", "THEAD", "TBODY", "TFOOT", "TR"]);
function plainKind(element: Element): string | null {
  if (document.styleSheets.length > 0 || placeDependent.has(element.tagName)) return null;
  for (let node: Element | null = element; node; node = node.parentElement) {
    if (node.hasAttribute("style")) return null;
    if (node !== element && node.hasAttribute("hidden") && placeDependent.has(node.tagName)) return null;
  }
  const attribute = (name: string) => element.getAttribute(name) ?? "\u0000";
  return [
    element.namespaceURI,
    element.tagName,
    attribute("hidden"),
    attribute("open"),
    attribute("popover"),
    attribute("type").toLowerCase(),
  ].join("\u0001");
}
window.getComputedStyle = (element: Element, pseudoElement?: string | null) => {
  const kind = pseudoElement ? null : plainKind(element);
  if (kind === null || !element.isConnected) return computedStyle(element, pseudoElement);
  let display = displayByKind.get(kind);
  if (display === undefined) {
    display = computedStyle(element).getPropertyValue("display");
    displayByKind.set(kind, display);
  }
  const known: Record<string, string> = { display, visibility: "visible" };
  let full: CSSStyleDeclaration | null = null;
  const real = () => (full ??= computedStyle(element));
  return new Proxy({} as CSSStyleDeclaration, {
    get(_, property) {
      if (typeof property === "string" && property in known) return known[property];
      if (property === "getPropertyValue") return (name: string) => known[name] ?? real().getPropertyValue(name);
      const value = Reflect.get(real(), property);
      return typeof value === "function" ? value.bind(real()) : value;
    },
  });
};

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

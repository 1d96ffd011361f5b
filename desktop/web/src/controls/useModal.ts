// The keyboard of a modal overlay: Escape closes it, Tab and Shift+Tab go
// round the controls inside it and never reach the page behind, and once it
// closes the focus goes back to where it was when it opened. Overlays may
// open over one another (a question over Settings): only the topmost one
// answers the keys.

import { useLayoutEffect, useRef, type RefObject } from "react";

const open: HTMLElement[] = [];

const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

// The controls Tab reaches inside the box, in document order: not those
// taken out of the order (a roving group's other buttons), inert or not
// drawn.
export function focusableIn(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.hidden &&
      element.closest("[inert]") === null &&
      (typeof element.checkVisibility !== "function" || element.checkVisibility()),
  );
}

// Where Tab (or Shift+Tab) goes from the focused element: round the
// focusable controls, from outside the box to its first (or last) one;
// null leaves the browser's own step, which stays inside.
export function nextFocus(
  controls: readonly HTMLElement[],
  focused: Element | null,
  backwards: boolean,
): HTMLElement | null {
  if (controls.length === 0) return null;
  const at = focused ? controls.indexOf(focused as HTMLElement) : -1;
  const first = controls[0]!;
  const last = controls[controls.length - 1]!;
  if (at === -1) return backwards ? last : first;
  if (backwards && at === 0) return last;
  if (!backwards && at === controls.length - 1) return first;
  return null;
}

// `box` is the overlay's outermost element; `onClose` is what its close or
// Cancel button does. A view that handles Escape itself for something
// inside (a picker within the overlay) calls preventDefault on the key.
export function useModal(box: RefObject<HTMLElement | null>, onClose: () => void, active = true): void {
  const close = useRef(onClose);
  close.current = onClose;

  // Before any effect of the overlay's own (one that focuses its default
  // button), so that the focus it had before is the one given back.
  useLayoutEffect(() => {
    const element = box.current;
    if (!active || !element) return;
    const before = document.activeElement;
    open.push(element);
    if (!element.contains(document.activeElement)) {
      const target = focusableIn(element)[0] ?? element;
      if (target === element && !element.hasAttribute("tabindex")) element.tabIndex = -1;
      target.focus();
    }

    const onKey = (event: KeyboardEvent) => {
      if (open[open.length - 1] !== element || event.defaultPrevented) return;
      if (event.key === "Escape") {
        event.preventDefault();
        close.current();
      } else if (event.key === "Tab") {
        const controls = focusableIn(element);
        const next = nextFocus(controls, document.activeElement, event.shiftKey);
        if (next !== null || controls.length === 0) event.preventDefault();
        next?.focus();
      }
    };
    // A click on the page behind (where nothing takes it) or a focus moved
    // there by a script comes back inside.
    const onFocusIn = (event: FocusEvent) => {
      if (open[open.length - 1] !== element) return;
      const target = event.target as Node | null;
      if (target && !element.contains(target) && !open.some((other) => other.contains(target)))
        (focusableIn(element)[0] ?? element).focus();
    };
    // A control disabled while it has the focus (its row saving) drops
    // the focus on the page: it goes on to the next control instead.
    const disabling = new MutationObserver((changes) => {
      if (open[open.length - 1] !== element) return;
      for (const { target } of changes) {
        const control = target as HTMLButtonElement;
        if (!control.disabled || control !== lastFocused) continue;
        const now = document.activeElement;
        if (now !== null && now !== document.body && now !== control) continue;
        const next = focusableIn(element).find(
          (other) => control.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING,
        );
        (next ?? focusableIn(element)[0] ?? element).focus();
      }
    });
    disabling.observe(element, { attributes: true, attributeFilter: ["disabled"], subtree: true });
    let lastFocused: Element | null = document.activeElement;
    const noteFocus = (event: FocusEvent) => {
      lastFocused = event.target as Element;
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocusIn);
    element.addEventListener("focusin", noteFocus);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocusIn);
      element.removeEventListener("focusin", noteFocus);
      disabling.disconnect();
      open.splice(open.indexOf(element), 1);
      const now = document.activeElement;
      const lost = now === null || now === document.body || element.contains(now);
      if (lost && before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, [box, active]);
}

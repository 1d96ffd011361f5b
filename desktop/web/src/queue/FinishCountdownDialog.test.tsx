import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ScriptedBridge } from "../test/scriptedBridge";
import { FinishCountdownDialog, secondsLeft } from "./FinishCountdownDialog";

const start = Date.UTC(2026, 0, 1, 12, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(start);
});

afterEach(() => vi.useRealTimers());

async function mount(pending: unknown = null, powerAvailable = true) {
  const bridge = new ScriptedBridge();
  render(<FinishCountdownDialog bridge={bridge} powerAvailable={powerAvailable} />);
  await act(() => bridge.last("get_queue_finish").answer(pending));
  return bridge;
}

const message = () => screen.getByRole("alertdialog").querySelector("div:nth-child(2)")?.textContent;

describe("the finish countdown", () => {
  it.each([
    [1200, 2],
    [1000, 1],
    [0, 0],
    [-5000, 0],
    [42_000, 42],
  ])("shows %i ms left as %i", (left, seconds) => {
    expect(secondsLeft(start + left, start)).toBe(seconds);
  });

  it.each([
    ["sleep", "Can\u2019t go to sleep", "put the PC to sleep"],
    ["shutdown", "Can\u2019t shut down", "shut the PC down"],
  ])("withdraws a %s countdown the system can't carry out and only says so", async (action, title, what) => {
    const bridge = await mount(null, false);
    act(() => bridge.emit("queue:finish-action", { action, deadline_ms: start + 30_000 }));
    const dialog = screen.getByRole("alertdialog", { name: title });
    expect(dialog.textContent).toContain(`This system can\u2019t ${what} from QuillBarrow`);
    expect(screen.queryByRole("button", { name: /now$/ })).toBeNull();
    expect(bridge.sent("cancel_queue_finish")).toHaveLength(1);
    // The native side's answer to the withdrawal leaves the notice up.
    await act(() => bridge.last("cancel_queue_finish").answer(null));
    act(() => bridge.emit("queue:finish-action-ended", { performed: false }));
    expect(screen.getByRole("alertdialog", { name: title })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.sent("run_queue_finish_now")).toHaveLength(0);
  });

  it.each([
    [
      "sleep",
      "Can\u2019t go to sleep",
      "The queue is done, but the PC wasn\u2019t put to sleep \u2014 this system doesn\u2019t let QuillBarrow put it to sleep.",
    ],
    [
      "shutdown",
      "Can\u2019t shut down",
      "The queue is done, but the PC wasn\u2019t shut down \u2014 the system refused (Access denied).",
    ],
  ])("says a %s the native side didn't take, over any stage, until closed", async (action, title, text) => {
    const bridge = await mount();
    act(() => bridge.emit("queue:notice", { message: "The computer may go to sleep while the queue runs" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => bridge.emit("queue:notice", { message: text, finish_action: action }));
    const dialog = screen.getByRole("alertdialog", { name: title });
    expect(message()).toBe(text);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    expect(dialog.querySelector("[data-testid=finish-seconds]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.sent("cancel_queue_finish")).toHaveLength(0);
  });

  it("shows nothing until a countdown starts, then counts down without closing at 0", async () => {
    const bridge = await mount();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => bridge.emit("queue:finish-action", { action: "shutdown", deadline_ms: start + 2000 }));
    const dialog = screen.getByRole("alertdialog", { name: "Shutting down" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(message()).toBe("The queue is done. The PC shuts down in 2 seconds.");
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    act(() => vi.advanceTimersByTime(1000));
    expect(message()).toBe("The queue is done. The PC shuts down in 1 second.");
    act(() => vi.advanceTimersByTime(5000));
    expect(message()).toBe("The queue is done. The PC shuts down in 0 seconds.");
    // A later countdown replaces the shown one.
    act(() => bridge.emit("queue:finish-action", { action: "sleep", deadline_ms: Date.now() + 30_000 }));
    expect(screen.getByRole("alertdialog", { name: "Going to sleep" }).textContent).toContain(
      "The PC goes to sleep in 30 seconds.",
    );
    expect(screen.getByRole("button", { name: "Sleep now" })).toBeInTheDocument();
    act(() => bridge.emit("queue:finish-action-ended", { performed: true, action: "sleep" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("never shows more seconds than the countdown started with, however long the page has been open", async () => {
    const seen: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const span = record.type === "characterData" ? record.target.parentElement : record.target;
        if (record.oldValue !== null && span instanceof HTMLElement && span.dataset.testid === "finish-seconds")
          seen.push(record.oldValue);
        for (const node of [...record.addedNodes, ...record.removedNodes]) {
          const shown =
            node instanceof HTMLElement
              ? node.querySelector('[data-testid="finish-seconds"]')?.textContent
              : span instanceof HTMLElement && span.dataset.testid === "finish-seconds"
                ? node.textContent
                : null;
          if (shown) seen.push(shown);
        }
      }
    });
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      characterDataOldValue: true,
    });
    const bridge = await mount();
    // The queue ran a while before it finished; the page saw no tick meanwhile.
    vi.setSystemTime(start + 90_000);
    act(() => bridge.emit("queue:finish-action", { action: "sleep", deadline_ms: start + 90_000 + 45_000 }));
    await act(() => Promise.resolve());
    observer.disconnect();
    expect(message()).toBe("The queue is done. The PC goes to sleep in 45 seconds.");
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.map(Number).filter((seconds) => seconds > 45)).toEqual([]);
  });

  it("shows a countdown already running when the page loads, and runs it now on the button", async () => {
    const bridge = await mount({ action: "sleep", deadline_ms: start + 9000 });
    expect(message()).toBe("The queue is done. The PC goes to sleep in 9 seconds.");
    fireEvent.click(screen.getByRole("button", { name: "Sleep now" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.sent("run_queue_finish_now")).toHaveLength(1);
  });

  it("hides at once on Cancel, and shows the countdown again with the refusal when the cancel failed", async () => {
    const bridge = await mount({ action: "shutdown", deadline_ms: start + 20_000 });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await act(() => bridge.last("cancel_queue_finish").fail("the countdown is held by another thread"));
    expect(bridge.sent("get_queue_finish")).toHaveLength(2);
    await act(() => bridge.last("get_queue_finish").answer({ action: "shutdown", deadline_ms: start + 18_000 }));
    expect(message()).toBe("The queue is done. The PC shuts down in 18 seconds.");
    expect(screen.getByRole("alert").textContent).toBe(
      "The countdown could not be cancelled: the countdown is held by another thread",
    );

    // Once it is gone natively, a failed cancel leaves the dialog hidden.
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(() => bridge.last("cancel_queue_finish").fail("gone"));
    await act(() => bridge.last("get_queue_finish").answer(null));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("cancels on Escape with the focus on Cancel", async () => {
    const bridge = await mount({ action: "sleep", deadline_ms: start + 20_000 });
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.sent("cancel_queue_finish")).toHaveLength(1);
  });

  it("ignores a backdrop click", async () => {
    const bridge = await mount();
    act(() => bridge.emit("queue:finish-action", { action: "sleep", deadline_ms: start + 5000 }));
    fireEvent.click(screen.getByRole("alertdialog").parentElement!);
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });
});

import { fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState, type KeyboardEvent } from "react";
import { describe, expect, it, vi } from "vitest";
import { nextFocus, useModal } from "./useModal";

function Overlay({ name, onClose, children }: { name: string; onClose: () => void; children?: React.ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useModal(box, onClose);
  return (
    <div ref={box} role="dialog" aria-modal="true" aria-label={name}>
      <button type="button">{`${name} first`}</button>
      <button type="button" disabled>
        {`${name} off`}
      </button>
      <button type="button">{`${name} last`}</button>
      {children}
    </div>
  );
}

// A page with a button behind the overlay, which opens it and, from
// inside, a second one over it.
function Page({
  onOuterClose = () => undefined,
  onInnerClose = () => undefined,
}: {
  onOuterClose?: () => void;
  onInnerClose?: () => void;
}) {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOuter(true)}>
        Open
      </button>
      {outer && (
        <Overlay
          name="Outer"
          onClose={() => {
            onOuterClose();
            setOuter(false);
          }}
        >
          <button type="button" onClick={() => setInner(true)}>
            Ask
          </button>
        </Overlay>
      )}
      {inner && (
        <Overlay
          name="Inner"
          onClose={() => {
            onInnerClose();
            setInner(false);
          }}
        />
      )}
    </>
  );
}

const button = (name: string) => screen.getByRole("button", { name });

describe("a modal overlay's keyboard", () => {
  it("takes the focus on opening, keeps Tab and Shift+Tab inside and gives the focus back on Escape", () => {
    render(<Page />);
    button("Open").focus();
    fireEvent.click(button("Open"));
    expect(button("Outer first")).toHaveFocus();

    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(button("Ask")).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(button("Outer first")).toHaveFocus();

    // A focus that lands behind the overlay comes back inside.
    button("Open").focus();
    expect(button("Outer first")).toHaveFocus();

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(button("Open")).toHaveFocus();
  });

  it("answers Escape in the topmost overlay only, then in the one below", () => {
    const onOuterClose = vi.fn();
    const onInnerClose = vi.fn();
    render(<Page onOuterClose={onOuterClose} onInnerClose={onInnerClose} />);
    fireEvent.click(button("Open"));
    button("Ask").focus();
    fireEvent.click(button("Ask"));
    expect(button("Inner first")).toHaveFocus();

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onInnerClose).toHaveBeenCalledOnce();
    expect(onOuterClose).not.toHaveBeenCalled();
    expect(button("Ask")).toHaveFocus();

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onOuterClose).toHaveBeenCalledOnce();
  });

  it("leaves an Escape a view inside has already taken", () => {
    const onClose = vi.fn();
    function Picker() {
      const box = useRef<HTMLDivElement>(null);
      useModal(box, onClose);
      return (
        <div ref={box}>
          <input
            aria-label="Pick"
            onKeyDown={(event: KeyboardEvent) => event.key === "Escape" && event.preventDefault()}
          />
        </div>
      );
    }
    render(<Picker />);
    fireEvent.keyDown(screen.getByLabelText("Pick"), { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
  });

  it.each([
    // focused        backwards  goes to
    ["outside", false, "a"],
    ["outside", true, "c"],
    ["a", true, "c"],
    ["c", false, "a"],
    ["b", false, null],
    ["b", true, null],
  ] as const)("Tab from %s (backwards: %s) goes to %s", (focused, backwards, expected) => {
    const controls = ["a", "b", "c"].map((id) => Object.assign(document.createElement("button"), { id }));
    const from =
      focused === "outside" ? document.createElement("button") : controls.find((control) => control.id === focused)!;
    expect(nextFocus(controls, from, backwards)?.id ?? null).toBe(expected);
  });

  it("has nowhere to go without controls", () => {
    expect(nextFocus([], null, false)).toBeNull();
  });
});

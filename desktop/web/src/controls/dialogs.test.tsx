import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { placeBubble } from "./bubble";
import { ConfirmProvider, useAlert, useConfirm, type ConfirmOptions } from "./ConfirmDialog";
import { InfoTip, Tooltip } from "./Tooltip";

describe("tooltip bubbles", () => {
  it.each([
    [{ top: 40, bottom: 60, left: 300, width: 40 }, 1000, { above: false, x: 320, y: 68 }],
    [{ top: 61, bottom: 80, left: 300, width: 40 }, 1000, { above: true, x: 320, y: 53 }],
    [{ top: 200, bottom: 220, left: 10, width: 20 }, 1000, { above: true, x: 128, y: 192 }],
    [{ top: 200, bottom: 220, left: 980, width: 20 }, 1000, { above: true, x: 872, y: 192 }],
  ])("an anchor at %j in a window %d wide gets %j", (anchor, width, placement) => {
    expect(placeBubble(anchor, width)).toEqual(placement);
  });

  it("a tooltip without content renders its child alone", () => {
    const { container } = render(
      <Tooltip content={false}>
        <button type="button">Plain</button>
      </Tooltip>,
    );
    expect(container.innerHTML).toBe('<button type="button">Plain</button>');
  });

  it("a tooltip describes its element and shows the bubble on the body while hovered", () => {
    render(
      <Tooltip content="In the queue">
        <button type="button">Row</button>
      </Tooltip>,
    );
    const button = screen.getByRole("button", { name: "Row" });
    expect(button).toHaveAccessibleDescription("In the queue");
    fireEvent.mouseEnter(button.parentElement!);
    const bubble = screen.getByRole("tooltip");
    expect(bubble.parentElement).toBe(document.body);
    fireEvent.mouseLeave(button.parentElement!);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  // The bubble is drawn where its anchor was when it showed: whatever moves
  // or covers the anchor without the pointer leaving it hides the bubble.
  it.each<[string, () => void]>([
    ["the list scrolls under the pointer", () => fireEvent.scroll(document.getElementById("list")!)],
    ["the window scrolls", () => fireEvent.scroll(window)],
    ["Escape is pressed", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["the pointer presses elsewhere", () => fireEvent.pointerDown(document.body)],
    ["the pointer presses the element", () => fireEvent.pointerDown(screen.getByRole("button", { name: "Row" }))],
    ["the window loses focus", () => fireEvent.blur(window)],
    ["the window is resized", () => fireEvent(window, new Event("resize"))],
  ])("a shown bubble goes when %s", (_, event) => {
    render(
      <div id="list">
        <Tooltip content="In the queue">
          <button type="button">Row</button>
        </Tooltip>
      </div>,
    );
    fireEvent.mouseEnter(screen.getByRole("button", { name: "Row" }).parentElement!);
    expect(screen.getByRole("tooltip")).toHaveTextContent("In the queue");
    act(event);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("a press that focuses the element shows no bubble; the keyboard's focus does", () => {
    render(
      <Tooltip content="Apply now">
        <button type="button">Apply</button>
      </Tooltip>,
    );
    const button = screen.getByRole("button", { name: "Apply" });
    fireEvent.mouseEnter(button.parentElement!);
    fireEvent.pointerDown(button);
    fireEvent.focus(button);
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.blur(button);
    fireEvent.mouseLeave(button.parentElement!);
    fireEvent.focus(button);
    expect(screen.getByRole("tooltip")).toHaveTextContent("Apply now");
  });

  it("a tip turned off while shown takes its bubble along, and doesn't bring it back when turned on", () => {
    function Toggled({ on }: { on: boolean }) {
      return (
        <Tooltip content={on ? "Scan this track first" : false}>
          <button type="button">Sync</button>
        </Tooltip>
      );
    }
    const { rerender } = render(<Toggled on />);
    fireEvent.mouseEnter(screen.getByRole("button", { name: "Sync" }).parentElement!);
    expect(screen.getByRole("tooltip")).toBeInTheDocument();
    rerender(<Toggled on={false} />);
    expect(screen.queryByRole("tooltip")).toBeNull();
    rerender(<Toggled on />);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("an info tip is focusable, labelled by its text and shows it while focused", () => {
    render(<InfoTip tip="Constant quality" />);
    const tip = screen.getByRole("img", { name: "Constant quality" });
    expect(tip).toHaveAttribute("tabindex", "0");
    fireEvent.focus(tip);
    expect(screen.getByRole("tooltip")).toHaveTextContent("Constant quality");
    fireEvent.blur(tip);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});

function Asker({
  options,
  onAnswer,
  alert = false,
}: {
  options: ConfirmOptions;
  onAnswer: (a: unknown) => void;
  alert?: boolean;
}) {
  const confirm = useConfirm();
  const showAlert = useAlert();
  return (
    <button
      type="button"
      onClick={() => (alert ? showAlert("Saved.", options) : confirm("Cancel this encode?", options)).then(onAnswer)}
    >
      ask
    </button>
  );
}

async function ask(options: ConfirmOptions, alert = false) {
  const answer = vi.fn();
  render(
    <ConfirmProvider>
      <Asker options={options} onAnswer={answer} alert={alert} />
    </ConfirmProvider>,
  );
  fireEvent.click(screen.getByRole("button", { name: "ask" }));
  return answer;
}

describe("confirmations", () => {
  it("a warning confirm has a red title, a danger confirm button, and the focus on cancel", async () => {
    await ask({ kind: "warning", title: "Stop encoding?", okLabel: "Stop" });
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(screen.getByText("Stop encoding?").className).toBe("title warning");
    expect(screen.getByRole("button", { name: "Stop" }).className).toBe("danger");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
  });

  it("a plain confirm focuses its primary confirm button and resolves true on it", async () => {
    const answer = await ask({});
    const ok = screen.getByRole("button", { name: "Confirm" });
    expect(ok.className).toBe("btn primary");
    expect(document.activeElement).toBe(ok);
    await act(async () => fireEvent.click(ok));
    expect(answer).toHaveBeenCalledWith(true);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("a click on the backdrop answers a confirm with false; a click inside does nothing", async () => {
    const answer = await ask({ cancelLabel: "Keep going" });
    const dialog = screen.getByRole("alertdialog");
    await act(async () => fireEvent.click(dialog));
    expect(answer).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(dialog.parentElement!));
    expect(answer).toHaveBeenCalledWith(false);
  });

  it("Escape answers a confirm with false and gives the focus back to the button that asked", async () => {
    const answer = vi.fn();
    render(
      <ConfirmProvider>
        <Asker options={{ kind: "warning", title: "Stop encoding?" }} onAnswer={answer} />
      </ConfirmProvider>,
    );
    screen.getByRole("button", { name: "ask" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "ask" }));
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    expect(answer).toHaveBeenCalledWith(false);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("button", { name: "ask" })).toHaveFocus();
  });

  it("an alert has only OK, and its backdrop closes it like OK", async () => {
    const answer = await ask({}, true);
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(screen.getByRole("button", { name: "OK" })).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("alertdialog").parentElement!));
    expect(answer).toHaveBeenCalledOnce();
  });

  it("a second question replaces the first, which is answered as cancelled", async () => {
    const answers: unknown[] = [];
    function Twice() {
      const confirm = useConfirm();
      const [, setN] = useState(0);
      return (
        <button
          type="button"
          onClick={() => {
            void confirm("first").then((a) => answers.push(["first", a]));
            void confirm("second").then((a) => answers.push(["second", a]));
            setN(1);
          }}
        >
          go
        </button>
      );
    }
    render(
      <ConfirmProvider>
        <Twice />
      </ConfirmProvider>,
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "go" })));
    expect(screen.getByText("second")).toBeInTheDocument();
    expect(screen.queryByText("first")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Confirm" })));
    expect(answers).toEqual([
      ["first", false],
      ["second", true],
    ]);
  });

  it("asking outside the provider fails with the hook's own text", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    function Lone({ hook }: { hook: () => unknown }) {
      hook();
      return null;
    }
    expect(() => render(<Lone hook={useConfirm} />)).toThrow("useConfirm() must be called within a ConfirmProvider");
    expect(() => render(<Lone hook={useAlert} />)).toThrow("useAlert() must be called within a ConfirmProvider");
    error.mockRestore();
  });
});

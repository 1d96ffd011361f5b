import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { countText, fileName, signedText } from "../format/text";
import { BrandMark, DragHandleIcon, FilterIcon, GearIcon, PauseIcon, PlayIcon, StopIcon, WarningIcon } from "./icons";
import { QueueLockBadge, queueLockTexts } from "./QueueLockBadge";

describe("icons", () => {
  it.each([
    [BrandMark, 26],
    [GearIcon, 20],
    [DragHandleIcon, 14],
    [PlayIcon, 16],
    [PauseIcon, 16],
    [StopIcon, 16],
    [FilterIcon, 16],
    [WarningIcon, 16],
  ] as const)(
    "%o is square at its default size and at a given one, and hidden from assistive technology",
    (Icon, size) => {
      const { container, rerender } = render(<Icon />);
      const svg = container.querySelector("svg")!;
      expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual([String(size), String(size)]);
      expect(svg).toHaveAttribute("aria-hidden", "true");
      rerender(<Icon size={9} />);
      expect(container.querySelector("svg")!.getAttribute("width")).toBe("9");
    },
  );

  it("the drag handle is six dots in two columns of three", () => {
    const { container } = render(<DragHandleIcon />);
    const dots = [...container.querySelectorAll("circle")].map((dot) => [
      dot.getAttribute("cx"),
      dot.getAttribute("cy"),
    ]);
    expect(new Set(dots.map(([x]) => x)).size).toBe(2);
    expect(new Set(dots.map(([, y]) => y)).size).toBe(3);
    expect(dots).toHaveLength(6);
  });
});

describe("queue lock", () => {
  it.each(["queued", "encoding"] as const)("a %s file shows its label and explains it in the tooltip", (status) => {
    render(<QueueLockBadge status={status} />);
    const badge = screen.getByText(queueLockTexts[status].label);
    fireEvent.mouseEnter(badge.parentElement!);
    expect(screen.getByRole("tooltip")).toHaveTextContent(queueLockTexts[status].explanation);
    expect(badge).toHaveAccessibleDescription(queueLockTexts[status].explanation);
  });
});

describe("running text", () => {
  it("counts take digit grouping and the singular only for exactly one", () => {
    expect(countText(1, "file", "files")).toBe("1 file");
    expect(countText(0, "file", "files")).toBe("0 files");
    expect(countText(12345, "file", "files")).toBe(`${(12345).toLocaleString()} files`);
  });

  it("signed offsets use the minus sign, file names either separator", () => {
    expect(signedText(-1500)).toBe(`\u2212${(1500).toLocaleString()}`);
    expect(signedText(250)).toBe("+250");
    expect(signedText(0)).toBe("+0");
    expect(fileName("C:\\Videos\\a.mkv")).toBe("a.mkv");
    expect(fileName("/v/b/c.mp4")).toBe("c.mp4");
    expect(fileName("plain")).toBe("plain");
  });
});

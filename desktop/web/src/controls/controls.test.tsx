import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Badge } from "./Badge";
import { Button } from "./Button";
import { Chip } from "./Chip";
import { FieldGroups, type FieldGroup } from "./FieldGroups";
import { ListRow } from "./ListRow";
import { RangeField } from "./RangeField";
import { SegmentedControl } from "./SegmentedControl";
import { SelectField, groupRuns } from "./SelectField";
import { TextField } from "./TextField";

describe("Button", () => {
  it.each([
    ["default", "btn"],
    ["primary", "btn primary"],
    ["tiny", "btn tiny"],
    ["icon", "btn icon"],
    ["danger", "danger"],
  ] as const)("the %s variant takes the classes %j, then the caller's", (variant, classes) => {
    render(
      <Button variant={variant} className="extra">
        Go
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(button.className).toBe(`${classes} extra`);
    expect(button).toHaveAttribute("type", "button");
  });

  it("keeps a type the caller gives and passes other attributes on", () => {
    render(
      <Button type="submit" aria-label="Send" disabled>
        →
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Send" });
    expect(button).toHaveAttribute("type", "submit");
    expect(button).toBeDisabled();
  });
});

describe("Badge and Chip", () => {
  it("a badge takes its status class, neutral by default", () => {
    render(
      <>
        <Badge>a</Badge>
        <Badge status="remove">b</Badge>
      </>,
    );
    expect(screen.getByText("a").className).toBe("badge neutral");
    expect(screen.getByText("b").className).toBe("badge remove");
  });

  it("a chip reports the negation of its state and exposes it as pressed", () => {
    const toggle = vi.fn();
    const { rerender } = render(
      <Chip active={false} onToggle={toggle}>
        Forced
      </Chip>,
    );
    const chip = screen.getByRole("button", { name: "Forced" });
    expect(chip).toHaveAttribute("aria-pressed", "false");
    fireEvent.click(chip);
    rerender(
      <Chip active onToggle={toggle}>
        Forced
      </Chip>,
    );
    expect(chip).toHaveAttribute("aria-pressed", "true");
    expect(chip.className).toBe("chip active");
    fireEvent.click(chip);
    expect(toggle.mock.calls).toEqual([[true], [false]]);
  });
});

describe("ListRow", () => {
  it("indents by level: 16 px, then 24 px a level", () => {
    render(
      <>
        <ListRow label="zero" />
        <ListRow label="two" level={2} />
      </>,
    );
    expect(screen.getByText("zero").parentElement!.style.getPropertyValue("--qb-row-indent")).toBe("16px");
    expect(screen.getByText("two").parentElement!.style.getPropertyValue("--qb-row-indent")).toBe("64px");
  });

  it("a click toggles an expandable row before selecting it; the action slot reaches neither", () => {
    const order: string[] = [];
    render(
      <ListRow
        label="Season 1"
        expandable
        expanded={false}
        onToggleExpand={() => order.push("expand")}
        onSelect={() => order.push("select")}
        action={<button type="button">Remove</button>}
      />,
    );
    expect(screen.getByText("▸")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Season 1"));
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(order).toEqual(["expand", "select"]);
  });

  it("an expandable row's fold is a button with its state, which folds the row once", () => {
    const toggle = vi.fn();
    const { rerender } = render(<ListRow label="Season 1" expandable expanded onToggleExpand={toggle} />);
    const fold = screen.getByRole("button", { name: "Season 1", expanded: true });
    // The row itself carries no state its role doesn't allow.
    expect(fold.parentElement!.hasAttribute("aria-expanded")).toBe(false);
    fold.focus();
    expect(document.activeElement).toBe(fold);
    fireEvent.click(fold);
    expect(toggle).toHaveBeenCalledOnce();
    rerender(<ListRow label="Season 1" expandable expanded={false} onToggleExpand={toggle} />);
    expect(screen.getByRole("button", { name: "Season 1", expanded: false })).toBe(fold);
  });

  it("a row that cannot expand has no chevron and only selects", () => {
    const toggle = vi.fn();
    const select = vi.fn();
    render(<ListRow label="file.mkv" selected pending onToggleExpand={toggle} onSelect={select} />);
    expect(screen.queryByText("▸")).toBeNull();
    const row = screen.getByText("file.mkv").parentElement!;
    expect(row.className).toBe("row selected pending");
    fireEvent.click(row);
    expect(toggle).not.toHaveBeenCalled();
    expect(select).toHaveBeenCalledOnce();
  });
});

describe("fields", () => {
  it("a text field without label or hint is the bare input; with them it is a labelled column", () => {
    const { container, rerender } = render(<TextField defaultValue="x" />);
    expect(container.firstElementChild!.tagName).toBe("INPUT");
    rerender(<TextField label="Output folder" hint="Where new files go" mono readOnly value="/v" />);
    const input = screen.getByLabelText("Output folder");
    expect(input.className).toBe("field mono readonly");
    expect(input).toHaveAttribute("readonly");
    expect(screen.getByText("Where new files go").className).toBe("hint");
  });

  it("select options form one group per run of the same group name", () => {
    const options = [
      { value: "1", label: "one", group: "A" },
      { value: "2", label: "two", group: "A" },
      { value: "3", label: "three" },
      { value: "4", label: "four", group: "A" },
    ];
    expect(groupRuns(options).map((run) => [run.group, run.options.length])).toEqual([
      ["A", 2],
      [undefined, 1],
      ["A", 1],
    ]);
    const { container } = render(<SelectField aria-label="pick" options={options} defaultValue="3" />);
    const children = [...container.querySelector("select")!.children].map(
      (el) => `${el.tagName}:${el.children.length}`,
    );
    expect(children).toEqual(["OPTGROUP:2", "OPTION:0", "OPTGROUP:1"]);
  });

  it("a segmented control marks the chosen option and reports clicks but not on disabled options", () => {
    const change = vi.fn();
    render(
      <SegmentedControl
        aria-label="Theme"
        value="light"
        onChange={change}
        options={[
          { value: "light", label: "Light" },
          { value: "dark", label: "Dark" },
          { value: "system", label: "System", disabled: true },
        ]}
      />,
    );
    expect(screen.getByRole("radio", { name: "Light" })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByRole("radio", { name: "Dark" })).toHaveAttribute("aria-checked", "false");
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    fireEvent.click(screen.getByRole("radio", { name: "System" }));
    expect(change.mock.calls).toEqual([["dark"]]);
  });
});

describe("RangeField", () => {
  it("shows a value outside its bounds clamped and follows a new value", () => {
    const { rerender } = render(<RangeField label="Quality" value={60} onCommit={() => {}} />);
    expect(screen.getByText("51")).toBeInTheDocument();
    rerender(<RangeField label="Quality" value={-3} min={10} max={20} onCommit={() => {}} />);
    expect(screen.getByText("10")).toBeInTheDocument();
  });

  it("reports once, 150 ms after the last of quick changes, with the last value", () => {
    vi.useFakeTimers();
    try {
      const commit = vi.fn();
      render(<RangeField label="Quality" value={20} onCommit={commit} />);
      const slider = screen.getByLabelText("Quality");
      fireEvent.change(slider, { target: { value: "21" } });
      act(() => void vi.advanceTimersByTime(100));
      fireEvent.change(slider, { target: { value: "22" } });
      act(() => void vi.advanceTimersByTime(100));
      fireEvent.change(slider, { target: { value: "23" } });
      expect(screen.getByText("23")).toBeInTheDocument();
      act(() => void vi.advanceTimersByTime(149));
      expect(commit).not.toHaveBeenCalled();
      act(() => void vi.advanceTimersByTime(1));
      expect(commit.mock.calls).toEqual([[23]]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("FieldGroups", () => {
  type S = { two_pass: boolean; crf: number; tune: string; label?: string };
  const groups: FieldGroup<S>[] = [
    { label: "Hidden group", fields: [{ key: "tune", kind: "text", label: "Tune", visible: () => false }] },
    {
      label: "Video",
      fields: [
        { key: "two_pass", kind: "check", label: "Two-pass" },
        { key: "crf", kind: "number", label: "CRF" },
        { key: "label", kind: "text", label: "Label", placeholder: "none" },
      ],
    },
  ];

  it("leaves out a group whose fields are all hidden, label included", () => {
    render(
      <FieldGroups
        groups={groups}
        settings={{ two_pass: true, crf: 20, tune: "film" }}
        context={null}
        onChange={() => {}}
      />,
    );
    expect(screen.queryByText("Hidden group")).toBeNull();
    expect(screen.getByText("Video")).toBeInTheDocument();
    expect(screen.getByLabelText("Two-pass")).toBeChecked();
    expect(screen.getByLabelText("Label")).toHaveValue("");
  });

  it("reports checks as booleans and an emptied number field as 0", () => {
    const change = vi.fn();
    render(
      <FieldGroups
        groups={groups}
        settings={{ two_pass: false, crf: 20, tune: "" }}
        context={null}
        onChange={change}
      />,
    );
    fireEvent.click(screen.getByLabelText("Two-pass"));
    fireEvent.change(screen.getByLabelText("CRF"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("CRF"), { target: { value: "18" } });
    expect(change.mock.calls).toEqual([
      ["two_pass", true],
      ["crf", 0],
      ["crf", 18],
    ]);
  });
});

import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ScriptedBridge } from "../test/scriptedBridge";
import { StartupNotices, noticesToShow } from "./StartupNotices";

const changed =
  "…/Movie.2001.mkv was changed by another program after QuillBarrow's edit was interrupted, so it was left as it is (its title is not one the edit was to write).";
const notYet =
  "QuillBarrow could not put …/Heat.mkv back as it was before its edit was interrupted yet: the disk that holds it is read-only (Read-only file system (os error 30)). It will try again the next time it starts.";

describe("the start-up notices", () => {
  it("keeps the native side's order and drops only the dismissed ones", () => {
    expect(noticesToShow([changed, notYet], new Set())).toEqual([changed, notYet]);
    expect(noticesToShow([changed, notYet], new Set([changed]))).toEqual([notYet]);
    expect(noticesToShow([], new Set([changed]))).toEqual([]);
  });

  it("shows every notice the start-up gave, each whole, until dismissed", async () => {
    const bridge = new ScriptedBridge();
    render(<StartupNotices bridge={bridge} />);
    expect(screen.queryByRole("status")).toBeNull();
    await bridge.last("get_startup_notices").answer([changed, notYet]);
    const card = screen.getByRole("status", { name: "Interrupted edits" });
    expect(card).toHaveTextContent(changed);
    expect(card).toHaveTextContent(notYet);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows nothing when there is nothing to tell or the read fails", async () => {
    const bridge = new ScriptedBridge();
    const { unmount } = render(<StartupNotices bridge={bridge} />);
    await bridge.last("get_startup_notices").answer([]);
    expect(screen.queryByRole("status")).toBeNull();
    unmount();
    const failing = new ScriptedBridge();
    render(<StartupNotices bridge={failing} />);
    await failing.last("get_startup_notices").fail("The connection to QuillBarrow was lost.");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("is dismissed with Escape too, and names one edit as one", async () => {
    const bridge = new ScriptedBridge();
    render(<StartupNotices bridge={bridge} />);
    await bridge.last("get_startup_notices").answer([changed]);
    expect(screen.getByRole("heading", { name: "An interrupted edit" })).toBeInTheDocument();
    await act(async () => {
      fireEvent.keyDown(screen.getByRole("status"), { key: "Escape" });
    });
    expect(screen.queryByRole("status")).toBeNull();
  });
});

import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { RenameView, SessionFileRecord } from "../bridge/records";
import { mountOrganiseView } from "../test/mountOrganiseView";
import { footerText, organiseCounts, primaryLabel, type QueueStatus } from "./organiseModel";
import { sessionFile, trackView } from "../test/sessionRecords";

const track = trackView;

const record = (path: string, extra: Partial<SessionFileRecord> = {}): SessionFileRecord =>
  sessionFile(path, { tracks: [track(0)], ...extra });

const groups = () => screen.queryAllByTestId("file-group");
const names = () => groups().map((group) => group.getAttribute("data-path"));

const renameTo = (name: string) =>
  ({
    media_type: "movie",
    new_filename: name,
    original_filename: name,
    candidates: [],
    selected_index: null,
  }) as unknown as RenameView;

// What Tab can reach inside the list pane, in document order.
const tabbable = () =>
  Array.from(screen.getByRole("region", { name: "Files" }).querySelectorAll<HTMLElement>("*")).filter(
    (element) => element.tabIndex >= 0 && !(element as HTMLButtonElement).disabled,
  );
const describeStop = (element: HTMLElement) =>
  element.getAttribute("data-testid") === "track-row"
    ? `track ${element.closest("[data-path]")?.getAttribute("data-path")} ${element.textContent?.match(/Track \d/)?.[0]}`
    : (element.getAttribute("aria-label") ?? element.textContent ?? "").trim();

describe("the Organise stage", () => {
  it("shows one file without the filter toolbar, and folds a row on a click on it", () => {
    const bridge = mountOrganiseView();
    act(() =>
      bridge.emit("scan:file-result", record("/v/One.mkv", { tracks: [track(0), track(1, { action: "remove" })] })),
    );
    expect(screen.queryByRole("button", { name: /Show only files/ })).toBeNull();
    expect(screen.getByText("1 keep · 1 remove")).toBeInTheDocument();
    expect(screen.getAllByTestId("track-row")).toHaveLength(2);
    expect(screen.getByText("looking up a title match…")).toBeInTheDocument();
    fireEvent.click(screen.getByText("One.mkv"));
    expect(screen.queryAllByTestId("track-row")).toHaveLength(0);
    fireEvent.click(screen.getByText("One.mkv"));
    expect(screen.getAllByTestId("track-row")).toHaveLength(2);
    expect(screen.getByText("1 file analysed")).toBeInTheDocument();
  });

  it("filters the list to the files that need a review", () => {
    const bridge = mountOrganiseView();
    act(() => {
      bridge.emit("scan:file-result", record("/v/Done.mkv"));
      bridge.emit("scan:file-result", record("/v/Ask.mkv", { tracks: [track(0, { pending: true })] }));
      bridge.emit("scan:file-result", record("/v/Bad.mkv", { error: "unreadable", tracks: [] }));
    });
    const filter = screen.getByRole("button", { name: /Show only files that need a review \(2\)/ });
    expect(names()).toEqual(["/v/Done.mkv", "/v/Ask.mkv", "/v/Bad.mkv"]);
    fireEvent.click(filter);
    expect(filter).toHaveAttribute("aria-pressed", "true");
    expect(names()).toEqual(["/v/Ask.mkv", "/v/Bad.mkv"]);
    expect(screen.getByText("Error: unreadable")).toBeInTheDocument();
    act(() => bridge.emit("scan:file-result", record("/v/Ask.mkv")));
    act(() => bridge.emit("scan:file-result", record("/v/Bad.mkv")));
    expect(names()).toEqual([]);
    expect(screen.getByText("Nothing needs a review.")).toBeInTheDocument();
    fireEvent.click(filter);
    expect(names()).toHaveLength(3);
  });

  it("applies the usable files, shows the progress, the badges and the failures", async () => {
    const bridge = mountOrganiseView();
    act(() => {
      for (const name of ["a", "b", "c", "d"]) bridge.emit("scan:file-result", record(`/v/${name}.mkv`));
      bridge.emit("scan:file-result", record("/v/broken.mkv", { error: "unreadable", tracks: [] }));
    });
    fireEvent.click(screen.getByRole("button", { name: "Apply without encoding" }));
    // Settings not loaded yet: the original is kept.
    expect(bridge.last("apply_files").args).toEqual({
      paths: ["/v/a.mkv", "/v/b.mkv", "/v/c.mkv", "/v/d.mkv"],
      keepOriginal: true,
    });
    expect(screen.getByText("Applying changes to 0 of 4 files…")).toBeInTheDocument();
    act(() =>
      bridge.emit("apply:file-result", { path: "/v/a.mkv", ok: true, error: null, final_path: "/v/A (2001).mkv" }),
    );
    expect(screen.getByText("Applying changes to 1 of 4 files…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Apply without encoding" })).toBeDisabled();
    act(() => {
      bridge.emit("apply:file-result", {
        path: "/v/b.mkv",
        ok: false,
        error: "still scanning tracks — try again once scanning finishes",
        final_path: null,
      });
      bridge.emit("apply:file-result", { path: "/v/c.mkv", ok: true, error: null, final_path: null });
      bridge.emit("apply:file-result", { path: "/v/d.mkv", ok: true, error: null, final_path: null });
      bridge.emit("apply:done", {});
    });
    await act(() => bridge.last("apply_files").answer(null));
    expect(screen.queryByText(/Applying changes/)).toBeNull();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "1 file(s) failed to apply: b.mkv (still scanning tracks — try again once scanning finishes)",
    );
    const badge = (path: string) => within(groups().find((g) => g.getAttribute("data-path") === path)!);
    expect(badge("/v/b.mkv").getByText("Apply failed")).toBeInTheDocument();
    expect(badge("/v/c.mkv").getByText("Applied")).toBeInTheDocument();
    // The renamed file comes back under its final path and is found there.
    act(() => {
      bridge.emit("session:file-rewritten", { path: "/v/a.mkv", final_path: "/v/A (2001).mkv" });
    });
    act(() => bridge.emit("scan:file-result", record("/v/A (2001).mkv")));
    expect(badge("/v/A (2001).mkv").getByText("Applied")).toBeInTheDocument();
  });

  it("lists the edits an apply left out, and marks the track they were set on", async () => {
    const bridge = mountOrganiseView();
    act(() => {
      bridge.emit(
        "scan:file-result",
        record("/v/a.mkv", {
          tracks: [track(0), track(1, { action: "remove", own_edits: ["name"], unwritten_edits: ["name"] })],
        }),
      );
      bridge.emit("scan:file-result", record("/v/b.mkv"));
    });
    const rows = screen.getAllByTestId("track-row");
    expect(within(rows[1]!).getByTestId("unwritten-tag")).toHaveTextContent("not written");
    expect(within(rows[0]!).queryByTestId("unwritten-tag")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Apply without encoding" }));
    const gone = "Track 1: the name “Gone” isn’t written, because the track is removed.";
    act(() => {
      bridge.emit("apply:file-result", {
        path: "/v/a.mkv",
        ok: true,
        error: null,
        final_path: "/v/a.mkv",
        not_written: [{ track_index: 1, field: "name", text: gone }],
      });
      // A failed file's list is no news: nothing of it was written.
      bridge.emit("apply:file-result", {
        path: "/v/b.mkv",
        ok: false,
        error: "x",
        final_path: null,
        not_written: [{ track_index: 2, field: "name", text: "never shown" }],
      });
      bridge.emit("apply:done", {});
    });
    await act(() => bridge.last("apply_files").answer(null));
    expect(screen.getByTestId("not-written")).toHaveTextContent(`1 edit(s) not written: a.mkv (${gone})`);
    expect(screen.queryByText(/never shown/)).toBeNull();
  });

  it("shows when there is nothing to apply, and applies again once a file has changed", async () => {
    const bridge = mountOrganiseView();
    act(() => {
      for (const name of ["a", "b"]) bridge.emit("scan:file-result", record(`/v/${name}.mkv`));
    });
    fireEvent.click(screen.getByRole("button", { name: "Apply without encoding" }));
    act(() => {
      bridge.emit("apply:file-result", { path: "/v/a.mkv", ok: true, error: null, final_path: "/v/a - edited.mkv" });
      bridge.emit("apply:file-result", {
        path: "/v/b.mkv",
        ok: true,
        error: null,
        final_path: "/v/b - edited.mkv",
        unchanged: true,
      });
      bridge.emit("apply:done", {});
    });
    await act(() => bridge.last("apply_files").answer(null));
    const badge = (path: string) => within(groups().find((g) => g.getAttribute("data-path") === path)!);
    expect(badge("/v/a.mkv").getByText("Applied")).toBeInTheDocument();
    expect(badge("/v/b.mkv").getByText("Applied already")).toBeInTheDocument();
    const nothing = screen.getByRole("button", { name: "Nothing to apply" });
    expect(nothing).toBeDisabled();
    fireEvent.click(nothing);
    expect(bridge.sent("apply_files")).toHaveLength(1);

    // A change to one file: Apply takes both again (the native side passes
    // over the unchanged one).
    act(() => bridge.emit("scan:file-result", record("/v/b.mkv", { tracks: [track(0, { action: "remove" })] })));
    fireEvent.click(screen.getByRole("button", { name: "Apply without encoding" }));
    expect(bridge.last("apply_files").args).toEqual({ paths: ["/v/a.mkv", "/v/b.mkv"], keepOriginal: true });
  });

  it("keeps a file whose removal the native side refuses and shows its text", async () => {
    const bridge = mountOrganiseView();
    act(() => {
      for (const name of ["a", "b"]) bridge.emit("scan:file-result", record(`/v/${name}.mkv`));
    });
    fireEvent.click(screen.getByRole("button", { name: "Remove a.mkv" }));
    expect(bridge.last("remove_file").args).toEqual({ path: "/v/a.mkv" });
    await act(() =>
      bridge
        .last("remove_file")
        .fail("This file is in the queue, so its settings are locked. Remove it from the Queue to change them."),
    );
    expect(await screen.findByText(/This file is in the queue, so its settings are locked/)).toBeInTheDocument();
    expect(names()).toEqual(["/v/a.mkv", "/v/b.mkv"]);
  });

  it("ends the apply at once when the call itself is refused and shows the text", async () => {
    const bridge = mountOrganiseView();
    act(() => bridge.emit("scan:file-result", record("/v/a.mkv")));
    fireEvent.click(screen.getByRole("button", { name: "Apply without encoding" }));
    await act(() =>
      bridge
        .last("apply_files")
        .fail("This file is in the queue, so its settings are locked. Remove it from the Queue to change them."),
    );
    expect(screen.queryByText(/Applying changes/)).toBeNull();
    expect(await screen.findByText(/its settings are locked/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Apply without encoding" })).toBeEnabled();
  });

  it("scans a typed path on Enter and shows the skipped line", () => {
    const bridge = mountOrganiseView();
    const field = screen.getByRole("textbox", { name: "File or folder path" });
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(bridge.sent("scan_files")).toHaveLength(0);
    fireEvent.change(field, { target: { value: "  /v/Films  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/v/Films"] });
    expect(screen.getByText("Scanning…")).toBeInTheDocument();
    act(() =>
      bridge.emit("scan:done", {
        skipped: ["/v/Films/a.txt", "/v/Films/Extras"],
        skipped_reasons: [
          { path: "/v/Films/a.txt", reason: "not a video" },
          { path: "/v/Films/Extras", reason: "permission denied" },
        ],
      }),
    );
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain("2 item(s) skipped:");
    expect(
      within(notice)
        .getAllByRole("listitem")
        .map((item) => item.textContent),
    ).toEqual(["/v/Films/a.txt — not a video", "/v/Films/Extras — permission denied"]);
    // The folder itself was taken: the box is empty for the next path.
    expect(field).toHaveValue("");
    // The next add starts afresh.
    fireEvent.change(field, { target: { value: "/v/Shows" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByText(/item\(s\) skipped/)).toBeNull();
  });

  it("keeps a typed path the scan skipped, so that a wrong letter is mended in place", () => {
    const bridge = mountOrganiseView();
    const field = screen.getByRole("textbox", { name: "File or folder path" });
    fireEvent.change(field, { target: { value: "/v/Flims" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(bridge.last("scan_files").args).toEqual({ paths: ["/v/Flims"] });
    expect(field).toHaveValue("/v/Flims");
    act(() => bridge.emit("scan:done", { skipped_reasons: [{ path: "/v/Flims", reason: "not found" }] }));
    expect(screen.getByRole("status").textContent).toContain("/v/Flims — not found");
    expect(field).toHaveValue("/v/Flims");
  });
});

describe("the Organise counts", () => {
  const none = (): QueueStatus => undefined;
  it("labels the primary button by what can be added and what waits", () => {
    const two = [
      record("/a", { tracks: [track(0, { pending: true }), track(1, { pending: true })] }),
      record("/b", { tracks: [track(0, { pending: true })] }),
    ];
    const counts = organiseCounts(two, none);
    expect(primaryLabel(counts)).toBe("Add 2 to queue (3 unresolved)");
    expect(footerText(2, counts)).toBe("2 files analysed · 3 tracks waiting on a decision");
    expect(primaryLabel(organiseCounts([record("/a"), record("/b")], (p) => (p === "/a" ? "queued" : undefined)))).toBe(
      "Add 1 to queue",
    );
    expect(primaryLabel(organiseCounts([record("/a")], none))).toBe("Start encode");
    expect(primaryLabel(organiseCounts([record("/a")], () => "encoding"))).toBe("Already in the queue");
    const unread = organiseCounts([record("/a", { tracks: [track(0, { scanned: false })] })], none);
    expect(footerText(1, unread)).toBe("1 file analysed · 1 subtitle track not read");
  });
});

describe("the list pane's keyboard road", () => {
  it("with the review filter on, N after K takes the next file's suggested track", async () => {
    const bridge = mountOrganiseView();
    const paths = ["a", "b", "c"].map((name) => `/v/${name}.mkv`);
    act(() => {
      for (const path of paths)
        bridge.emit("scan:file-result", record(path, { tracks: [track(0), track(1, { pending: true })] }));
    });
    fireEvent.click(screen.getByRole("button", { name: /Show only files that need a review \(3\)/ }));
    const selected = () => {
      const row = document.querySelector('[data-track-selected="true"]');
      return row
        ? `${row.closest("[data-path]")?.getAttribute("data-path")} ${row.textContent?.match(/Track \d/)?.[0]}`
        : "";
    };
    fireEvent.keyDown(window, { key: "n" });
    expect(selected()).toBe("/v/a.mkv Track 1");
    fireEvent.keyDown(window, { key: "k" });
    expect(selected()).toBe("/v/b.mkv Track 1");
    await bridge.last("update_track_field").answer({
      tracks: [track(0), track(1)],
      destination_path: null,
      library_note: null,
    });
    // The settled file has left the list; the next file's track stays chosen.
    expect(names()).toEqual(["/v/b.mkv", "/v/c.mkv"]);
    fireEvent.keyDown(window, { key: "n" });
    expect(selected()).toBe("/v/b.mkv Track 1");
    fireEvent.keyDown(window, { key: "n" });
    expect(selected()).toBe("/v/c.mkv Track 1");
  });

  it("makes the list one Tab stop whatever the number of files, and the focus follows the arrows", () => {
    const bridge = mountOrganiseView();
    const paths = ["a", "b", "c", "d", "e", "f"].map((name) => `/v/${name}.mkv`);
    act(() => {
      for (const path of paths)
        bridge.emit(
          "scan:file-result",
          record(path, {
            tracks: [track(0), track(1, { pending: true })],
            rename: renameTo("A.mkv"),
          }),
        );
    });
    // Nothing selected: the first track row, then only the first file's own buttons.
    expect(tabbable().map(describeStop)).toEqual([
      "Show only files that need a review (6)",
      "▾a.mkv",
      "Remove a.mkv",
      "track /v/a.mkv Track 0",
      "+ Add subtitle",
    ]);

    // A click moves the stop (and the file buttons Tab offers) to the clicked row's file.
    const rowOfC = within(groups()[2]!).getAllByTestId("track-row")[1]!;
    fireEvent.click(rowOfC);
    expect(tabbable().map(describeStop)).toEqual([
      "Show only files that need a review (6)",
      "▾c.mkv",
      "Remove c.mkv",
      "track /v/c.mkv Track 1",
      "+ Add subtitle",
    ]);

    // With the focus in the list, the arrows carry it along with the selection.
    rowOfC.focus();
    fireEvent.keyDown(rowOfC, { key: "ArrowDown" });
    const next = within(groups()[3]!).getAllByTestId("track-row")[0]!;
    expect(next).toHaveAttribute("data-track-selected", "true");
    expect(document.activeElement).toBe(next);
    expect(next.tabIndex).toBe(0);
    expect(rowOfC.tabIndex).toBe(-1);
  });

  it("selects a focused rename row with Enter or Space, and keeps the stop on it", () => {
    const bridge = mountOrganiseView();
    act(() => {
      for (const name of ["a", "b"])
        bridge.emit("scan:file-result", record(`/v/${name}.mkv`, { rename: renameTo(`${name}.mkv`) }));
    });
    for (const key of ["Enter", " "]) {
      const row = within(groups()[1]!).getByText("Rename suggestion").parentElement!;
      const other = within(groups()[0]!).getByText("Rename suggestion").parentElement!;
      fireEvent.click(other);
      expect(row).toHaveAttribute("data-row-selected", "false");
      fireEvent.keyDown(row, { key });
      expect(row).toHaveAttribute("data-row-selected", "true");
      expect(row.tabIndex).toBe(0);
      expect(tabbable().filter((element) => element.getAttribute("data-row-selected") !== null)).toEqual([row]);
    }
  });
});

import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { RenameView, SessionFileRecord, TrackView } from "../bridge/records";
import { mountOrganiseView } from "../test/mountOrganiseView";
import { copiedLine, copyButtonLabel, copyLead, copyNoun, replaceQuestion, stillReadingLine } from "./copyOffer";
import { sessionFile } from "../test/sessionRecords";

describe("the copy offer's wording", () => {
  it.each([
    [
      1,
      "episode",
      "The tracks you changed are also in 1 other episode, which doesn't have your changes yet.",
      "Copy your changes to it",
    ],
    [
      2,
      "file",
      "The tracks you changed are also in 2 other files, which don't have your changes yet.",
      "Copy your changes to both",
    ],
    [
      3,
      "file",
      "The tracks you changed are also in 3 other files, which don't have your changes yet.",
      "Copy your changes to all 3",
    ],
  ] as const)("%i %s", (count, noun, lead, button) => {
    expect(copyLead(count, noun)).toBe(lead);
    expect(copyButtonLabel(count)).toBe(button);
  });

  it.each([
    [
      1,
      "episode",
      "Copied to 1 episode.",
      "1 more episode is still being read. Any with the same tracks show up here when it's done.",
    ],
    [
      2,
      "file",
      "Copied to 2 files.",
      "2 more files are still being read. Any with the same tracks show up here when they're done.",
    ],
  ] as const)("after copying to %i %s", (count, noun, copied, reading) => {
    expect(copiedLine(count, noun)).toBe(copied);
    expect(stillReadingLine(count, noun)).toBe(reading);
  });

  it("asks before replacing changes of the files' own", () => {
    expect(replaceQuestion(1, "episode", ["/tv/S01E02.mkv"])).toEqual({
      title: "Copy to 1 episode?",
      message: "S01E02.mkv has changes of its own to the same tracks. Copying replaces them.",
    });
    expect(replaceQuestion(3, "file", ["/v/b.mkv", "C:\\v\\c.mkv"])).toEqual({
      title: "Copy to 3 files?",
      message: "2 of them have changes of their own to the same tracks, which copying replaces: b.mkv, c.mkv.",
    });
  });

  it("calls them episodes only when every one of them is a TV episode", () => {
    const file = (media_type: "tv" | "movie" | null): SessionFileRecord => ({
      type: "file",
      path: "/v/x.mkv",
      analyzing: false,
      rename: media_type ? ({ media_type } as RenameView) : null,
    });
    expect(copyNoun(file("tv"), [file("tv"), file("tv")])).toBe("episode");
    expect(copyNoun(file("tv"), [file("tv"), file("movie")])).toBe("file");
    expect(copyNoun(file("movie"), [file("tv")])).toBe("file");
    expect(copyNoun(file("tv"), [file(null)])).toBe("file");
  });
});

const track = (index: number): TrackView => ({
  track_index: index,
  track_type: "subtitle",
  language: "eng",
  codec: "srt",
  name: `Track ${index}`,
  action: "keep",
  pending: false,
  scanned: true,
  verdict: "Full",
});
const episode = (name: string, extra: Partial<SessionFileRecord> = {}): SessionFileRecord =>
  sessionFile(`/tv/${name}`, {
    tracks: [track(3)],
    rename: { media_type: "tv", new_filename: name } as RenameView,
    ...extra,
  });

describe("copying track choices in the Organise stage", () => {
  it("offers the copy for the selected track's file, asks before replacing, and reports the copy", async () => {
    const bridge = mountOrganiseView();
    act(() => {
      for (const name of ["S01E01.mkv", "S01E02.mkv", "S01E03.mkv", "S01E04.mkv"])
        bridge.emit("scan:file-result", episode(name));
      bridge.emit("scan:file-result", episode("S01E05.mkv", { analyzing: true }));
    });
    expect(bridge.sent("matching_files")).toHaveLength(0);
    fireEvent.click(screen.getAllByTestId("track-row")[0]!);
    expect(bridge.last("matching_files").args).toEqual({ path: "/tv/S01E01.mkv" });
    await act(() =>
      bridge.last("matching_files").answer({
        to_change: ["/tv/S01E02.mkv", "/tv/S01E03.mkv", "/tv/S01E04.mkv"],
        with_own_changes: ["/tv/S01E03.mkv"],
      }),
    );
    expect(
      screen.getByText("The tracks you changed are also in 3 other episodes, which don't have your changes yet."),
    ).toBeInTheDocument();
    expect(
      screen.getByText("1 more episode is still being read. Any with the same tracks show up here when it's done."),
    ).toBeInTheDocument();

    // Declining sends nothing.
    fireEvent.click(screen.getByRole("button", { name: "Copy your changes to all 3" }));
    expect(await screen.findByText("Copy to 3 episodes?")).toBeInTheDocument();
    expect(
      screen.getByText("S01E03.mkv has changes of its own to the same tracks. Copying replaces them."),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(async () => {});
    expect(bridge.sent("copy_track_choices")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Copy your changes to all 3" }));
    fireEvent.click(await screen.findByRole("button", { name: "Copy and replace" }));
    await act(async () => {});
    expect(bridge.last("copy_track_choices").args).toEqual({
      path: "/tv/S01E01.mkv",
      targets: ["/tv/S01E02.mkv", "/tv/S01E03.mkv", "/tv/S01E04.mkv"],
    });
    expect(screen.getByRole("button", { name: "Copy your changes to all 3" })).toBeDisabled();
    const copied = { tracks: [{ ...track(3), action: "remove" }], destination_path: null, library_note: null };
    const asked = bridge.sent("matching_files").length;
    await act(() =>
      bridge
        .last("copy_track_choices")
        .answer({ "/tv/S01E02.mkv": copied, "/tv/S01E03.mkv": copied, "/tv/S01E04.mkv": copied }),
    );
    expect(bridge.sent("matching_files").length).toBe(asked + 1);
    await act(() => bridge.last("matching_files").answer({ to_change: [], with_own_changes: [] }));
    expect(screen.getByText("Copied to 3 episodes.")).toBeInTheDocument();
  }, 30_000);

  it("shows why a copy failed in the banner, keeps the offer, and clears the reason once a copy goes through", async () => {
    const bridge = mountOrganiseView();
    act(() => {
      for (const name of ["S01E01.mkv", "S01E02.mkv"]) bridge.emit("scan:file-result", episode(name));
    });
    fireEvent.click(screen.getAllByTestId("track-row")[0]!);
    await act(() => bridge.last("matching_files").answer({ to_change: ["/tv/S01E02.mkv"], with_own_changes: [] }));
    fireEvent.click(screen.getByRole("button", { name: "Copy your changes to it" }));
    await act(() => bridge.last("copy_track_choices").fail("this file is still being read"));
    const banner = screen.getByTestId("copy-banner");
    expect(within(banner).getByRole("alert")).toHaveTextContent(
      "The changes weren't copied: this file is still being read",
    );
    expect(within(banner).getByRole("button", { name: "Copy your changes to it" })).toBeEnabled();

    fireEvent.click(screen.getByRole("button", { name: "Copy your changes to it" }));
    expect(within(banner).queryByRole("alert")).toBeNull();
    await act(() =>
      bridge.last("copy_track_choices").answer({
        "/tv/S01E02.mkv": { tracks: [{ ...track(3), action: "remove" }], destination_path: null, library_note: null },
      }),
    );
    await act(() => bridge.last("matching_files").answer({ to_change: [], with_own_changes: [] }));
    expect(screen.getByText("Copied to 1 episode.")).toBeInTheDocument();
  }, 30_000);

  it("drops an offer for a file no longer selected and shows none for a file still being read", async () => {
    const bridge = mountOrganiseView();
    act(() => {
      bridge.emit("scan:file-result", episode("S01E01.mkv"));
      bridge.emit("scan:file-result", episode("S01E02.mkv"));
    });
    const rows = () => screen.getAllByTestId("track-row");
    fireEvent.click(rows()[0]!);
    fireEvent.click(rows()[1]!);
    await act(() => bridge.sent("matching_files")[0]!.answer({ to_change: ["/tv/S01E02.mkv"], with_own_changes: [] }));
    expect(screen.queryByTestId("copy-banner")).toBeNull();
    await act(() => bridge.last("matching_files").fail("this file is still being read"));
    expect(screen.queryByTestId("copy-banner")).toBeNull();

    act(() => bridge.emit("scan:file-result", episode("S01E02.mkv", { analyzing: true })));
    const before = bridge.sent("matching_files").length;
    act(() =>
      bridge.emit("scan:file-result", episode("S01E02.mkv", { analyzing: true, tracks: [track(3), track(4)] })),
    );
    expect(bridge.sent("matching_files").length).toBe(before);
  });
});

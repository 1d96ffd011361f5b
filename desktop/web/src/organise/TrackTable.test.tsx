import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { SessionFileRecord, SideFileView, TrackView } from "../bridge/records";
import { mountOrganiseView } from "../test/mountOrganiseView";
import { TrackRow } from "./TrackTable";
import {
  keyboardRows,
  sideFileCells,
  sideFileTip,
  syncTag,
  trackKey,
  type KeyboardRow,
  type TrackPosition,
} from "./trackTableModel";
import { sessionFile, trackFlags, trackView } from "../test/sessionRecords";

const track = (index: number, extra: Partial<TrackView> = {}): TrackView =>
  trackView(index, { confidence: 0.9, verdict: "full", ...extra });

function cellTexts(view: TrackView): string[] {
  const { unmount } = render(<TrackRow track={view} selected={false} onSelect={() => {}} />);
  const cells = within(screen.getByTestId("track-cells"));
  const texts = ["type", "lang", "verdict", "confidence", "action"].map(
    (cell) => cells.getByText((_, element) => element?.getAttribute("data-cell") === cell).textContent ?? "",
  );
  unmount();
  return texts;
}

describe("the track table's cells", () => {
  it.each<[string, Partial<TrackView>, string[]]>([
    ["decided keep", { verdict: "sdh", confidence: 0.875 }, ["Subtitle", "eng", "SDH", "88%", "Keep"]],
    [
      "decided remove",
      { action: "remove", verdict: "foreign_language", confidence: 0.5 },
      ["Subtitle", "eng", "Foreign Language", "50%", "Remove"],
    ],
    [
      "pending, set to remove",
      { pending: true, action: "remove", confidence: 0.4 },
      ["Subtitle", "eng", "Suggested", "40%", "Remove"],
    ],
    [
      "reading placeholder",
      { scanning: true, track_type: "audio", language: "fre" },
      ["Audio", "fre", " scanning…", "—", "—"],
    ],
    [
      "verdict from the label",
      { scanned: false, verdict_from_label: true, verdict: "on_screen_text" },
      ["Subtitle", "eng", "On-Screen Text", "from label", "Keep"],
    ],
    [
      "not read",
      { scanned: false, action: "remove", pending: true },
      ["Subtitle", "eng", "not scanned", "—", "Remove"],
    ],
    [
      "label conflict, pending",
      { pending: true, label_conflict: true, confidence: 0.7 },
      ["Subtitle", "eng", "Suggested", "70%", "Keep"],
    ],
    [
      "duplicate",
      { duplicate_of: 3, action: "remove", confidence: 1 },
      ["Subtitle", "eng", "Duplicate", "100%", "Remove"],
    ],
    [
      "external file",
      { track_index: -1, language: "ger", verdict: "sdh", confidence: 0.6 },
      ["Subtitle", "ger", "SDH", "60%", "Keep"],
    ],
    [
      "converted to text",
      { converted_from: 4, verdict: "full", confidence: 0.95 },
      ["Subtitle", "eng", "Full", "95%", "Keep"],
    ],
    [
      "replaced",
      { replaced: true, is_image_based: true, action: "remove", verdict: "full" },
      ["Subtitle", "eng", "Full", "90%", "Remove"],
    ],
    [
      "main audio, no confidence",
      { track_type: "audio", verdict: "main", confidence: undefined },
      ["Audio", "eng", "Main", "0%", "Keep"],
    ],
    ["unknown verdict", { verdict: "karaoke" }, ["Subtitle", "eng", "karaoke", "90%", "Keep"]],
  ])("%s", (_, extra, expected) => {
    expect(cellTexts(track(2, extra))).toEqual(expected);
  });

  it("marks the verdict badge with the track's state", () => {
    render(<TrackRow track={track(1, { pending: true, action: "remove" })} selected onSelect={() => {}} />);
    const badge = screen.getByText("Suggested");
    expect(badge.className).toMatch(/pending/);
    expect(screen.getByTestId("track-row").getAttribute("data-track-selected")).toBe("true");
  });

  it.each([
    [1500, "+1.50 s"],
    [-250, "\u22120.25 s"],
    [0, null],
  ])("writes a re-timing of %i ms as %s", (offset, text) => {
    expect(syncTag(offset)).toBe(text);
    render(<TrackRow track={track(1, { sync_offset_ms: offset, name: "" })} selected={false} onSelect={() => {}} />);
    expect(screen.queryByTestId("sync-tag")?.textContent ?? null).toBe(text);
    expect(screen.getByText("(no name)").tagName).toBe("EM");
  });
});

const file = (path: string, tracks: TrackView[], extra: Partial<SessionFileRecord> = {}): SessionFileRecord =>
  sessionFile(path, { tracks, ...extra });

describe("the track keys", () => {
  const suggested = { pending: true };
  const files = [
    file("/a.mkv", [track(0), track(1, suggested), track(2, { scanning: true, pending: true })]),
    file("/folded.mkv", [track(0, suggested)]),
    file("/broken.mkv", [track(0, suggested)], { error: "unreadable" }),
    file("/b.mkv", [track(0, { ...suggested, scanned: false }), track(1, suggested), track(2)]),
  ];
  const rows = keyboardRows(files, new Map([["/folded.mkv", false]]));
  const at = (path: string, trackIndex: number): TrackPosition => ({ path, trackIndex });
  const where = (position: TrackPosition | undefined) =>
    position ? `${position.path}#${position.trackIndex}` : "stay";

  it("walks only the unfolded files without an error", () => {
    expect(rows.map((row) => where(row))).toEqual([
      "/a.mkv#0",
      "/a.mkv#1",
      "/a.mkv#2",
      "/b.mkv#0",
      "/b.mkv#1",
      "/b.mkv#2",
    ]);
  });

  it.each<[string, TrackPosition | null, string]>([
    ["ArrowDown", null, "/a.mkv#0"],
    ["ArrowUp", null, "/b.mkv#2"],
    ["ArrowDown", at("/a.mkv", 2), "/b.mkv#0"],
    ["ArrowDown", at("/b.mkv", 2), "/b.mkv#2"],
    ["ArrowUp", at("/a.mkv", 0), "/a.mkv#0"],
    ["ArrowUp", at("/folded.mkv", 0), "/b.mkv#2"],
    ["n", null, "/a.mkv#1"],
    ["N", at("/a.mkv", 1), "/b.mkv#1"],
    ["n", at("/b.mkv", 1), "/a.mkv#1"],
    ["x", null, "stay"],
  ])("%s from %o selects %s", (key, selected, expected) => {
    expect(where(trackKey(key, rows, selected).select)).toBe(expected);
  });

  it("settles a suggested track and moves on; a decided one only changes", () => {
    const settle = (key: string, selected: TrackPosition) => {
      const outcome = trackKey(key, rows, selected);
      return [
        outcome.setRemove ? `${where(outcome.setRemove.row)} ${outcome.setRemove.remove ? "remove" : "keep"}` : "none",
        where(outcome.select),
      ];
    };
    expect(settle("r", at("/a.mkv", 1))).toEqual(["/a.mkv#1 remove", "/b.mkv#1"]);
    expect(settle("R", at("/b.mkv", 1))).toEqual(["/b.mkv#1 remove", "/a.mkv#1"]);
    expect(settle("k", at("/b.mkv", 2))).toEqual(["/b.mkv#2 keep", "stay"]);
    expect(settle("k", at("/a.mkv", 2))).toEqual(["none", "stay"]);
    expect(settle("k", at("/b.mkv", 0))).toEqual(["/b.mkv#0 keep", "stay"]);
  });

  // K and R go on to the next track waiting; N then takes that one rather
  // than passing over it, as it would once the user has moved there
  // another way. With the review filter on, the settled file leaves the
  // list, so nothing shows that the selection went on.
  it("takes the track K or R went on to with the N that follows", () => {
    const three = keyboardRows(
      [
        file("/a.mkv", [track(0), track(1, suggested)]),
        file("/b.mkv", [track(0, suggested)]),
        file("/c.mkv", [track(0, suggested)]),
      ],
      new Map(),
    );
    const kept = trackKey("k", three, at("/a.mkv", 1));
    expect(kept.select).toEqual({ path: "/b.mkv", trackIndex: 0, reachedBySettling: true });
    expect(trackKey("n", three, kept.select!).select).toEqual({ path: "/b.mkv", trackIndex: 0 });
    // Reached any other way, N goes on.
    expect(where(trackKey("n", three, at("/b.mkv", 0)).select)).toBe("/c.mkv#0");
    // The same once the settled file has left the list.
    const filtered = three.filter((row) => row.path !== "/a.mkv");
    expect(trackKey("n", filtered, kept.select!).select).toEqual({ path: "/b.mkv", trackIndex: 0 });
    // A track that no longer waits is passed over as before.
    const decided = keyboardRows([file("/b.mkv", [track(0)]), file("/c.mkv", [track(0, suggested)])], new Map());
    expect(where(trackKey("n", decided, kept.select!).select)).toBe("/c.mkv#0");
  });

  it("keeps a lone suggested track selected and does nothing without one", () => {
    const lone: KeyboardRow[] = keyboardRows([file("/c.mkv", [track(0), track(1, suggested)])], new Map());
    expect(where(trackKey("n", lone, at("/c.mkv", 1)).select)).toBe("/c.mkv#1");
    const settled = trackKey("k", lone, at("/c.mkv", 1));
    expect(settled.setRemove?.remove).toBe(false);
    expect(settled.select).toBeUndefined();
    const none = keyboardRows([file("/d.mkv", [track(0), track(1)])], new Map());
    expect(trackKey("n", none, null)).toEqual({});
    expect(trackKey("ArrowDown", [], null)).toEqual({});
  });
});

const selectedName = () =>
  screen.queryAllByTestId("track-row").find((row) => row.getAttribute("data-track-selected") === "true")?.textContent ??
  "";
const key = (name: string, init: KeyboardEventInit = {}, target: Element | Window = window) =>
  act(() => void fireEvent.keyDown(target, { key: name, ...init }));

describe("the keyboard in the Organise stage", () => {
  it("walks and settles the suggested tracks, sending each decision", async () => {
    const bridge = mountOrganiseView();
    act(() =>
      bridge.emit(
        "scan:file-result",
        file("/v/One.mkv", [
          track(0, { name: "English" }),
          track(1, { name: "Signs", pending: true }),
          track(2, { name: "Notes", pending: true }),
        ]),
      ),
    );
    key("ArrowDown");
    expect(selectedName()).toMatch(/^English/);
    key("n");
    expect(selectedName()).toMatch(/^Signs/);
    key("r");
    const sent = bridge.last("update_track_field");
    expect(sent.args).toEqual({ path: "/v/One.mkv", trackIndex: 1, field: "action", value: true });
    expect(selectedName()).toMatch(/^Notes/);
    await sent.answer({
      tracks: [
        track(0, { name: "English" }),
        track(1, { name: "Signs", action: "remove" }),
        track(2, { name: "Notes", pending: true }),
      ],
      destination_path: null,
      library_note: null,
    });
    expect(screen.getAllByTestId("track-row")[1]!.textContent).toMatch(/Remove$/);
    key("K", { shiftKey: true });
    expect(bridge.last("update_track_field").args).toMatchObject({ trackIndex: 2, field: "action", value: false });
    expect(selectedName()).toMatch(/^Notes/);
  });

  it("leaves keys alone in a field, with Ctrl, and while a dialog is open", () => {
    const bridge = mountOrganiseView();
    act(() => bridge.emit("scan:file-result", file("/v/One.mkv", [track(0, { pending: true }), track(1)])));
    key("ArrowDown");
    const field = screen.getByPlaceholderText(/File or folder path/);
    key("r", {}, field);
    key("r", { ctrlKey: true });
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    document.body.appendChild(dialog);
    key("r");
    dialog.remove();
    expect(bridge.sent("update_track_field")).toHaveLength(0);
    key("r");
    expect(bridge.sent("update_track_field")).toHaveLength(1);
  });
});

describe("subtitle files beside a video", () => {
  const english: SideFileView = { path: "/v/One.en.srt", name: "One.en.srt", language: "eng", flags: trackFlags() };
  const forced: SideFileView = {
    path: "/v/One.forced.srt",
    name: "One.forced.srt",
    language: "und",
    flags: trackFlags({ forced: true, hearing_impaired: true }),
  };

  it.each<[string, SideFileView, boolean, string[], string[]]>([
    ["copied with the original kept", english, true, ["Subtitle", "eng", "Side file", "—", "Copied"], []],
    ["moved with the original replaced", english, false, ["Subtitle", "eng", "Side file", "—", "Moved"], []],
    ["marked by its name", forced, true, ["Subtitle", "und", "Side file", "—", "Copied"], ["forced", "SDH"]],
    ["without a language", { ...english, language: "" }, true, ["Subtitle", "und", "Side file", "—", "Copied"], []],
  ])("a side file %s", (_, sideFile, keep, cells, marks) => {
    const shown = sideFileCells(sideFile, keep);
    expect([shown.type, shown.language, shown.verdict, shown.confidence, shown.action]).toEqual(cells);
    expect(shown.marks).toEqual(marks);
    expect(sideFileTip(keep)).toContain(keep ? "Apply copies it" : "Apply moves it");
  });

  const sideRows = () => screen.queryAllByTestId("side-file-row").map((row) => row.textContent);

  it("lists them after the tracks, outside the keys' walk", () => {
    const bridge = mountOrganiseView();
    act(() =>
      bridge.emit(
        "scan:file-result",
        file("/v/One.mkv", [track(0, { name: "English" }), track(1, { name: "Signs" })], {
          side_files: [english, forced],
        }),
      ),
    );
    expect(sideRows()).toEqual([
      expect.stringMatching(/^One\.en\.srtside file.*Subtitleeng.*Side file—Copied$/),
      expect.stringMatching(/^One\.forced\.srtside file.*forcedSDHSubtitleundSide file—Copied$/),
    ]);
    const list = screen.getAllByTestId("side-file-row")[0]!.parentElement!;
    const rows = [...list.children].filter((row) => row.getAttribute("data-testid")?.endsWith("row"));
    expect(rows.map((row) => row.getAttribute("data-testid"))).toEqual([
      "track-row",
      "track-row",
      "side-file-row",
      "side-file-row",
    ]);
    key("ArrowUp");
    expect(selectedName()).toMatch(/^Signs/);
  });
});

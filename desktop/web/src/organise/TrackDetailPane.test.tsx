import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { TrackView } from "../bridge/records";
import { forgetLanguageList } from "../settings/languages";
import { ScriptedBridge, settle } from "../test/scriptedBridge";
import { trackFlags } from "../test/sessionRecords";
import { TrackDetailPane, type TrackDetailPaneProps } from "./TrackDetailPane";
import {
  duplicateSentences,
  encodeBox,
  markDifference,
  heldBackNote,
  ownEditsNote,
  pendingNote,
  unwrittenNote,
  subtitleToolOffers,
  type AudioTracksAnswer,
} from "./trackDetail";

const subtitle = (extra: Partial<TrackView> = {}): TrackView => ({
  track_index: 3,
  track_type: "subtitle",
  language: "eng",
  codec: "subrip",
  name: "English",
  action: "keep",
  pending: false,
  scanned: true,
  confidence: 0.9,
  verdict: "full",
  flags: trackFlags({ default: true }),
  evidence: ["Reads as full dialogue"],
  ...extra,
});

const audio = (extra: Partial<TrackView> = {}): TrackView => ({
  ...subtitle({
    track_type: "audio",
    codec: "aac",
    verdict: "main",
    channels: 6,
    name: "Surround",
    track_index: 1,
    flags: trackFlags(),
  }),
  ...extra,
});

type Edit = { field: string; value: unknown };

function mount(track: TrackView | undefined, extra: Partial<TrackDetailPaneProps> = {}) {
  const bridge = new ScriptedBridge();
  const edits: Edit[] = [];
  const props = paneProps(track, {
    bridge,
    edit: (field, value) => {
      edits.push({ field, value });
      return Promise.resolve();
    },
    scanTrack: () => Promise.resolve(),
    ...extra,
  });
  const view = render(<TrackDetailPane {...props} />);
  return { bridge, edits, view };
}

const buttons = () => screen.queryAllByRole("button").map((button) => button.textContent);

beforeEach(() => forgetLanguageList());

describe("the track detail pane", () => {
  it("shows only its empty state without a track", () => {
    mount(undefined);
    expect(screen.getByText("Select a track")).toBeTruthy();
    expect(screen.queryByLabelText("Name")).toBeNull();
  });

  it("sends the name only when it changed, and each decision as one field edit", () => {
    const { edits } = mount(subtitle());
    const name = screen.getByLabelText("Name");
    fireEvent.focus(name);
    fireEvent.blur(name);
    expect(edits).toEqual([]);
    fireEvent.change(name, { target: { value: "" } });
    fireEvent.blur(name);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.change(screen.getByLabelText("Role"), { target: { value: "sdh" } });
    fireEvent.click(screen.getByRole("button", { name: "Forced" }));
    fireEvent.click(screen.getByRole("button", { name: "Default" }));
    expect(edits).toEqual([
      { field: "name", value: "" },
      { field: "action", value: true },
      { field: "verdict", value: "sdh" },
      { field: "flag:forced", value: true },
      { field: "flag:default", value: false },
    ]);
    expect(screen.getByTestId("track-meta").textContent).toBe("track 3 · eng · subrip");
  });

  it("shows a refused edit's text", async () => {
    const { view } = mount(subtitle(), { edit: () => Promise.reject(new Error('unknown language code "xyz"')) });
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await act(settle);
    expect(within(view.container).getByRole("alert").textContent).toBe('unknown language code "xyz"');
  });

  it("offers an unknown language first, and suggests the language the text reads as", async () => {
    const { bridge, edits } = mount(
      subtitle({ language: "xyz", suggested_language: { code: "fre", confidence: 0.9 } }),
    );
    await act(() =>
      bridge.last("list_languages").answer([
        { code: "eng", name: "English" },
        { code: "fre", name: "French" },
      ]),
    );
    const options = within(screen.getByLabelText("Language"))
      .getAllByRole("option")
      .map((option) => option.textContent);
    expect(options).toEqual(["xyz (not recognised)", "English", "French"]);
    expect(screen.getByTestId("language-box").textContent).toContain(
      "The text reads as French, but the track is labelled xyz.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Use French" }));
    expect(edits).toEqual([{ field: "language", value: "fre" }]);
  });

  it("keeps the Keep chip on while a track set to remove is pending", () => {
    mount(subtitle({ pending: true, action: "remove" }));
    expect(screen.getByRole("button", { name: "Keep" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Remove" }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByTestId("pending-note").textContent).toMatch(/^Confidence below threshold/);
  });

  it.each<[string, Partial<TrackView>, string[]]>([
    ["text subtitle", {}, ["Inspect Subtitles", "Edit subtitles"]],
    ["text subtitle never read", { scanned: false }, ["Inspect Subtitles"]],
    [
      "picture subtitle",
      { is_image_based: true, codec: "hdmv_pgs_subtitle" },
      ["Inspect Subtitles", "Convert to text"],
    ],
    ["external picture subtitle", { is_image_based: true, track_index: -2 }, ["Inspect Subtitles"]],
    ["replaced picture subtitle", { is_image_based: true, replaced: true }, ["Inspect Subtitles"]],
  ])("offers the tools of a %s", (_, extra, expected) => {
    mount(subtitle(extra));
    expect(buttons().filter((text) => /Convert|Inspect|Edit subtitles|Sync/.test(text ?? ""))).toEqual(expected);
  });

  it.each<[string, Partial<TrackView>, { edit: boolean; syncEnabled: boolean; convert: boolean }]>([
    ["a read text track", {}, { edit: true, syncEnabled: true, convert: false }],
    ["a text track never read", { scanned: false }, { edit: false, syncEnabled: false, convert: false }],
    [
      "a text track replaced by its edited copy",
      { replaced: true },
      { edit: false, syncEnabled: true, convert: false },
    ],
    ["a picture track", { is_image_based: true }, { edit: false, syncEnabled: true, convert: true }],
    ["an audio track", { track_type: "audio" }, { edit: false, syncEnabled: false, convert: false }],
  ])("offers editing only for a read text track: %s", (_, extra, expected) => {
    expect(subtitleToolOffers(subtitle(extra))).toMatchObject(expected);
  });

  it("converts a picture track, shows its progress and a failure", () => {
    let started = 0;
    const picture = subtitle({ is_image_based: true });
    const { view } = mount(picture, { onConvert: () => ++started });
    fireEvent.click(screen.getByRole("button", { name: "Convert to text" }));
    expect(started).toBe(1);
    view.rerender(<TrackDetailPane {...paneProps(picture, { conversion: { done: 0, total: 0 } })} />);
    expect(screen.getByTestId("conversion-box").textContent).toContain("Taking the subtitles out of the file…");
    expect((screen.getByRole("button", { name: "Converting…" }) as HTMLButtonElement).disabled).toBe(true);
    view.rerender(<TrackDetailPane {...paneProps(picture, { conversion: { done: 1234, total: 5000 } })} />);
    expect(screen.getByTestId("conversion-box").textContent).toContain(
      `Reading ${(1234).toLocaleString()} of ${(5000).toLocaleString()} lines…`,
    );
    view.rerender(
      <TrackDetailPane {...paneProps(picture, { conversionError: "No text could be read from this track." })} />,
    );
    expect(screen.getByTestId("conversion-error").textContent).toBe(
      "Couldn't convert to textNo text could be read from this track.",
    );
    view.rerender(<TrackDetailPane {...paneProps(picture, { otherConverting: true })} />);
    expect((screen.getByRole("button", { name: "Convert to text" }) as HTMLButtonElement).disabled).toBe(true);
    view.rerender(<TrackDetailPane {...paneProps({ ...picture, language: "jpn" }, {})} />);
    expect((screen.getByRole("button", { name: "Convert to text" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Convert to text can only read English picture subtitles for now.")).toBeTruthy();
  });

  it.each<[string, Partial<TrackView>, string, string]>([
    ["converted", { converted_from: 4 }, "converted-box", "Read from the picture subtitles of track 4"],
    ["replaced", { replaced: true }, "replaced-box", "A copy made here takes this track's place"],
    [
      "replaced by a copy that isn't written",
      { replaced: true, replacement_written: false, action: "keep" },
      "replaced-box",
      "so this track is written as it is",
    ],
    [
      "removed, and replaced by a copy that isn't written",
      { replaced: true, replacement_written: false, action: "remove" },
      "replaced-box",
      "so neither is written",
    ],
    ["re-timed earlier", { sync_offset_ms: -250 }, "retimed-box", "\u22120.250 s — lines appear earlier"],
    ["re-timed later", { sync_offset_ms: 1500 }, "retimed-box", "+1.500 s — lines appear later"],
  ])("shows a %s track's box", (_, extra, box, text) => {
    mount(subtitle(extra));
    expect(screen.getByTestId(box).textContent).toContain(text);
  });

  it("explains a track that was not read and scans it on request", async () => {
    let release!: () => void;
    const { view } = mount(subtitle({ scanned: false, verdict_from_label: true }), {
      scanTrack: () => new Promise<void>((done) => (release = done)),
    });
    const box = within(screen.getByTestId("not-read-box"));
    expect(box.getByText("Verdict from label")).toBeTruthy();
    expect(box.getByText(/verdict comes from its label/)).toBeTruthy();
    fireEvent.click(box.getByRole("button", { name: "Scan this track" }));
    expect((box.getByRole("button", { name: "Scanning…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      release();
      await settle();
    });
    expect(within(view.container).getByRole("button", { name: "Scan this track" })).toBeTruthy();
  });

  it("says why a track skipped for removal was not read, also once it is kept", () => {
    const cases = [
      { action: "remove" as const, says: "because it is set to be removed", not: "It is kept now" },
      {
        action: "keep" as const,
        says: "It is kept now; scan it to read its contents.",
        not: "it is set to be removed",
      },
    ];
    for (const c of cases) {
      const { view } = mount(
        subtitle({ scanned: false, unread_because: "removal", action: c.action, language: "fre" }),
      );
      const text = screen.getByTestId("not-read-box").textContent ?? "";
      expect(text, c.action).toContain(c.says);
      expect(text, c.action).not.toContain(c.not);
      view.unmount();
    }
  });

  it("makes everything but the banner inert while the file is in the queue", () => {
    const { view } = mount(subtitle(), {
      lockedReason: "In the queue.",
      fileAction: <button type="button">Copy</button>,
    });
    expect(screen.getByText("In the queue.")).toBeTruthy();
    expect(screen.getByLabelText("Name").closest("[inert]")).not.toBeNull();
    expect(within(view.container).getByRole("button", { name: "Copy" }).closest("[inert]")).toBeNull();
  });

  it("reads the encoder's plan for an audio track and drops a failed read", async () => {
    const answers: ((answer: AudioTracksAnswer) => void)[] = [];
    const getAudioTracks = () => new Promise<AudioTracksAnswer>((done) => answers.push(done));
    mount(audio(), { getAudioTracks });
    expect(screen.getByTestId("track-meta").textContent).toBe("track 1 · eng · aac · 5.1");
    expect(screen.queryByTestId("encode-box")).toBeNull();
    await act(async () => {
      answers[0]!({
        encode_enabled: true,
        tracks: [
          {
            track_index: 1,
            status: "keep",
            preference: "5.1",
            has_override: false,
            output: "AAC 5.1 · 384 kb/s",
            warnings: ["Careful"],
          },
        ],
      });
      await settle();
    });
    const box = screen.getByTestId("encode-box").textContent;
    expect(box).toBe("Encoded asAAC 5.1 · 384 kb/sFrom your 5.1 preference — change it in Compress → Audio.Careful");
  });
});

// The pane's props with nothing happening: no conversion, edits that succeed.
function paneProps(
  track: TrackDetailPaneProps["track"],
  extra: Partial<TrackDetailPaneProps> = {},
): TrackDetailPaneProps {
  return {
    bridge: new ScriptedBridge(),
    path: "/v/Film.mkv",
    track,
    edit: () => Promise.resolve(),
    conversion: null,
    conversionError: null,
    otherConverting: false,
    readableLanguages: ["eng"],
    onConvert: () => {},
    ...extra,
  };
}

describe("the pane's wording", () => {
  const differences = (n: number) =>
    Array.from({ length: n }, (_, at) => ({
      time: `00:00:0${at}`,
      original: "I said no to him",
      copy: "I told no to him",
    }));

  it.each<[string, Partial<TrackView>, string[]]>([
    [
      "exact copy",
      { duplicate_of: 2 },
      ["A copy of track 2 — the same lines at the same times. Removing it loses nothing; track 2 stays."],
    ],
    [
      "two wording differences",
      { duplicate_of: 3, wording_differences: differences(2) },
      [
        "A near copy of track 3 — the same lines at the same times, but 2 lines read on both are worded differently. Keep whichever version you prefer.",
      ],
    ],
    [
      "one split, nothing compared",
      { duplicate_of: 3, split_differently: { times: ["00:12:05"], compared: 0, lines: 40 } },
      [
        "A near copy of track 3 — the same lines at the same times, but perhaps not the same words. Keep whichever version you prefer.",
        "It splits a line into cues differently at 00:12:05, so the two were made separately. No text could be read on either to compare; the rest could be worded differently.",
      ],
    ],
    [
      "splits, partly compared",
      { duplicate_of: 1, split_differently: { times: ["00:01:00", "00:02:00"], compared: 12, lines: 40 } },
      [
        "A near copy of track 1 — the same lines at the same times, but perhaps not the same words. Keep whichever version you prefer.",
        "It splits a line into cues differently in 2 places, the first at 00:01:00, so the two were made separately. Only 12 of 40 lines could be read on both, and those match; the rest could be worded differently.",
      ],
    ],
  ])("%s", (_, extra, expected) => {
    expect(duplicateSentences(subtitle(extra))).toEqual(expected);
  });

  it.each<[string, Partial<TrackView>, RegExp]>([
    [
      "worded differently",
      { duplicate_of: 3, action: "remove", wording_differences: differences(2) },
      /^Worded differently from track 3 in places/,
    ],
    [
      "split, not compared",
      { duplicate_of: 3, action: "remove", split_differently: { times: ["00:00:01"], compared: 0, lines: 4 } },
      /^Made separately from track 3 and its words couldn't be compared/,
    ],
    [
      "split, partly compared",
      { duplicate_of: 3, action: "remove", split_differently: { times: ["00:00:01"], compared: 2, lines: 4 } },
      /^Made separately from track 3 and only partly compared/,
    ],
    ["label conflict", { label_conflict: true }, /^The track’s label disagrees/],
    [
      "kept near copy",
      { duplicate_of: 3, action: "keep", wording_differences: differences(1) },
      /^Confidence below threshold/,
    ],
  ])("pending note: %s", (_, extra, expected) => {
    expect(pendingNote(subtitle({ pending: true, ...extra }))).toMatch(expected);
  });

  it.each<[string, Partial<TrackView>, string[]]>([
    ["a decided track", { own_edits: ["name"] }, []],
    ["a track nobody changed, waiting", { pending: true }, []],
    [
      "a waiting track with a name",
      { pending: true, own_edits: ["name"] },
      ["The name you set is written when you Apply or encode; the rest of the track stays as it is."],
    ],
    [
      "a waiting track with a name and flags",
      { pending: true, action: "remove", own_edits: ["name", "flag:forced"] },
      ["The name and Forced flag you set are written when you Apply or encode; the rest of the track stays as it is."],
    ],
    [
      "a removed track with a name",
      { action: "remove", own_edits: ["name"], unwritten_edits: ["name"] },
      ["The name you set won’t be written: this track is set to be removed. Choose Keep to write it."],
    ],
    [
      "a removed track with a language and two flags",
      {
        action: "remove",
        own_edits: ["language", "flag:default", "flag:hearing_impaired"],
        unwritten_edits: ["language", "flag:default", "flag:hearing_impaired"],
      },
      [
        "The language, Default flag and Hearing Impaired flag you set won’t be written: this track is set to be removed. Choose Keep to write them.",
      ],
    ],
    [
      "a replaced track with a name",
      { action: "remove", replaced: true, own_edits: ["name"], unwritten_edits: ["name"] },
      ["The name you set won’t be written: the copy made here takes this track’s place."],
    ],
    [
      "a removed track whose copy isn't written either",
      { action: "remove", replaced: true, replacement_written: false, own_edits: ["name"], unwritten_edits: ["name"] },
      ["The name you set won’t be written: this track is set to be removed. Choose Keep to write it."],
    ],
    [
      "an attached file waiting",
      { track_index: -1, pending: true, own_edits: ["name"] },
      ["This subtitle file isn’t added while it waits for Keep or Remove. Choose Keep to add it."],
    ],
  ])("write notes: %s", (_, extra, expected) => {
    const track = subtitle(extra);
    const notes = [unwrittenNote(track), ownEditsNote(track), heldBackNote(track)].filter((note) => note !== null);
    expect(notes).toEqual(expected);
    mount(track);
    expect(screen.queryAllByTestId("write-note").map((note) => note.textContent)).toEqual(expected);
  });

  it("marks only the words that differ and lists three differences", () => {
    expect(markDifference({ original: "I said  no to him", copy: "I told no to him" })).toEqual({
      original: { start: "I", marked: "said", end: "no to him" },
      copy: { start: "I", marked: "told", end: "no to him" },
    });
    expect(markDifference({ original: "a b", copy: "a b c" }).copy).toEqual({ start: "a b", marked: "c", end: "" });
    mount(subtitle({ duplicate_of: 3, action: "remove", pending: true, wording_differences: differences(5) }));
    expect(screen.getAllByTestId("wording-difference")).toHaveLength(3);
    expect(screen.getAllByText("said")[0]!.tagName).toBe("MARK");
    expect(screen.getByText("…and 2 more.")).toBeTruthy();
  });

  it.each<[string, AudioTracksAnswer, string | null]>([
    [
      "not compressing",
      {
        encode_enabled: false,
        tracks: [
          { track_index: 1, status: "keep", preference: "stereo", has_override: false, output: "AAC", warnings: ["w"] },
        ],
      },
      "Copied as it is|This file isn't set to compress.|",
    ],
    [
      "removed",
      {
        encode_enabled: true,
        tracks: [
          { track_index: 1, status: "remove", preference: "stereo", has_override: false, output: null, warnings: [] },
        ],
      },
      "Not encoded|This track is set to remove, so nothing is written.|",
    ],
    [
      "error",
      {
        encode_enabled: true,
        tracks: [
          {
            track_index: 1,
            status: "keep",
            preference: "stereo",
            has_override: false,
            output: null,
            warnings: [],
            error: "No encoder",
          },
        ],
      },
      "Can't be encoded|No encoder|",
    ],
    [
      "override",
      {
        encode_enabled: true,
        tracks: [
          { track_index: 1, status: "keep", preference: "stereo", has_override: true, output: null, warnings: [] },
        ],
      },
      "—|A one-off override for this file — change it in Compress → Audio.|",
    ],
    ["no row", { encode_enabled: true, tracks: [] }, null],
  ])("encode box: %s", (_, answer, expected) => {
    const box = encodeBox(answer, 1);
    expect(box ? [box.value, box.note, box.warnings.join()].join("|") : null).toBe(expected);
  });
});

describe("the subtitle dialogs of the track detail pane", () => {
  it("reclassifies from the inspector as the track's verdict and closes it", async () => {
    const { bridge, edits } = mount(subtitle({ name: "", codec: "subrip" }));
    fireEvent.click(screen.getByRole("button", { name: "Inspect Subtitles" }));
    expect(bridge.last("inspect_subtitle_track").args).toEqual({ path: "/v/Film.mkv", trackIndex: 3 });
    const dialog = within(screen.getByRole("dialog"));
    expect(dialog.getByText("(unnamed track)")).toBeInTheDocument();
    expect(dialog.getByText("track 3 · eng · subrip")).toBeInTheDocument();
    fireEvent.click(dialog.getByRole("button", { name: "Commentary" }));
    expect(edits).toEqual([{ field: "verdict", value: "commentary" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("edits the cues through the pane's load and save", async () => {
    const saved: unknown[] = [];
    mount(subtitle(), {
      loadCues: () =>
        Promise.resolve([
          { start_ms: 1000, end_ms: 2000, text: "One" },
          { start_ms: 3000, end_ms: 4000, text: "Two" },
        ]),
      saveCues: (cues) => {
        saved.push(cues);
        return Promise.resolve();
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Edit subtitles" }));
    expect(screen.getByText("Edit subtitles — English")).toBeInTheDocument();
    await act(settle);
    fireEvent.click(screen.getByRole("button", { name: "Remove line at 0:01" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(settle);
    expect(saved).toEqual([[{ start_ms: 3000, end_ms: 4000, text: "Two" }]]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

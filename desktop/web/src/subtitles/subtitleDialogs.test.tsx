import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SubtitleCue, TrackView } from "../bridge/records";
import { ScriptedBridge, settle } from "../test/scriptedBridge";
import { SubtitleEditorDialog } from "./SubtitleEditorDialog";
import { SubtitleInspectorDialog } from "./SubtitleInspectorDialog";
import { cueStartText } from "./subtitleKinds";
import { trackDialogMeta, trackDialogTitle } from "./subtitleTrack";

// A promise the test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const cues: SubtitleCue[] = [
  { start_ms: 5_400, end_ms: 6_000, text: "First line" },
  { start_ms: 3_725_000, end_ms: 3_726_000, text: "Second\nline" },
  { start_ms: 3_690_000, end_ms: 3_691_000, text: "Third line" },
];

describe("cue start times", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [5_400, "0:05"],
    [59_999, "0:59"],
    [60_000, "1:00"],
    [3_690_000, "61:30"],
    [3_725_000, "62:05"],
    [-500, "0:00"],
  ])("%i ms reads %s", (ms, text) => {
    expect(cueStartText(ms)).toBe(text);
  });
});

describe("a subtitle dialog's header", () => {
  const track = (extra: Partial<TrackView>): TrackView => ({
    track_index: 4,
    track_type: "subtitle",
    language: "eng",
    codec: "SubRip/SRT",
    name: "English",
    scanned: true,
    ...extra,
  });
  it.each([
    [{}, "English", "track 4 · eng · SubRip/SRT"],
    [{ name: "", codec: "" }, "(unnamed track)", "track 4 · eng"],
    [{ is_image_based: true, codec: "HDMV PGS" }, "English", "track 4 · eng · HDMV PGS"],
    // The one name the native side gives a codec, whichever tool read it.
    [{ codec_name: "SRT" }, "English", "track 4 · eng · SRT"],
    [{ codec: "hdmv_pgs_subtitle", codec_name: "PGS" }, "English", "track 4 · eng · PGS"],
    // Tracks not in the file yet have no number of their own.
    [{ track_index: -1, converted_from: 3 }, "English", "text read from track 3 · eng · SubRip/SRT"],
    [{ track_index: -2, codec: "" }, "English", "attached file · eng"],
  ])("%o is titled %s", (extra, title, meta) => {
    expect(trackDialogTitle(track(extra))).toBe(title);
    expect(trackDialogMeta(track(extra))).toBe(meta);
  });
});

describe("the subtitle inspector", () => {
  const mount = (trackIndex = 4) => {
    const bridge = new ScriptedBridge();
    const onReclassify = vi.fn();
    const onClose = vi.fn();
    const props = { bridge, path: "/v/Film.mkv", title: "English", meta: "track 4 · eng", onReclassify, onClose };
    const view = render(<SubtitleInspectorDialog {...props} trackIndex={trackIndex} />);
    return {
      bridge,
      onReclassify,
      onClose,
      rerender: (index: number) => view.rerender(<SubtitleInspectorDialog {...props} trackIndex={index} />),
    };
  };
  const chip = (name: string) => screen.getByRole("button", { name });

  it("shows the sample, marks the current kind and reclassifies with any chip", async () => {
    const { bridge, onReclassify, onClose } = mount();
    expect(bridge.last("inspect_subtitle_track").args).toEqual({ path: "/v/Film.mkv", trackIndex: 4 });
    expect(screen.getByRole("dialog")).toHaveAttribute("aria-modal", "true");
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(screen.getAllByRole("button", { pressed: false })).toHaveLength(6);

    await act(() =>
      bridge.last("inspect_subtitle_track").answer({
        cues: [
          { time_ms: 1000, time: "00:00:01", text: "Hello there" },
          { time_ms: 3000, time: "00:00:03", text: "General Kenobi" },
        ],
        current_kind: "sdh",
        kind_options: [],
      }),
    );
    const rows = screen.getAllByTestId("cue-row");
    expect(rows.map((row) => row.textContent)).toEqual(["00:00:01Hello there", "00:00:03General Kenobi"]);
    expect(chip("SDH")).toHaveAttribute("aria-pressed", "true");
    expect(screen.getAllByRole("button", { pressed: true })).toHaveLength(1);

    fireEvent.click(chip("SDH"));
    fireEvent.click(chip("On-Screen SDH Text"));
    expect(onReclassify.mock.calls).toEqual([["sdh"], ["on_screen_sdh_text"]]);
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Close subtitle inspector" }));
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("shows a failure in place of the list, keeps the chips, and drops an answer for a track no longer shown", async () => {
    const { bridge, onReclassify, rerender } = mount();
    rerender(5);
    expect(bridge.sent("inspect_subtitle_track").map((c) => c.args.trackIndex)).toEqual([4, 5]);
    await act(() =>
      bridge.sent("inspect_subtitle_track")[0]!.answer({ cues: [], current_kind: "full", kind_options: [] }),
    );
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    await act(() => bridge.last("inspect_subtitle_track").fail("no subtitle track with that index"));
    expect(screen.getByRole("alert")).toHaveTextContent("no subtitle track with that index");
    expect(screen.queryAllByRole("button", { pressed: true })).toHaveLength(0);
    fireEvent.click(chip("Commentary"));
    expect(onReclassify).toHaveBeenCalledWith("commentary");
  });

  it("says so when the track has no cues", async () => {
    const { bridge } = mount();
    await act(() => bridge.last("inspect_subtitle_track").answer({ cues: [], current_kind: "full", kind_options: [] }));
    expect(screen.getByText("No cues to show.")).toBeInTheDocument();
    expect(chip("Full")).toHaveAttribute("aria-pressed", "true");
  });
});

describe("the subtitle editor", () => {
  const mount = () => {
    const load = deferred<SubtitleCue[]>();
    const onLoad = vi.fn(() => load.promise);
    const saves: { cues: SubtitleCue[]; done: ReturnType<typeof deferred<unknown>> }[] = [];
    const onSave = vi.fn((list: SubtitleCue[]) => {
      const done = deferred<unknown>();
      saves.push({ cues: list, done });
      return done.promise;
    });
    const onClose = vi.fn();
    render(
      <SubtitleEditorDialog title="English" meta="track 4 · eng" onLoad={onLoad} onSave={onSave} onClose={onClose} />,
    );
    return { load, onLoad, saves, onClose };
  };
  const save = () => screen.getByRole("button", { name: /^Sav/ });

  it("removes lines locally and sends the rest unchanged, in order", async () => {
    const { load, onLoad, saves, onClose } = mount();
    expect(screen.getByText("Edit subtitles — English")).toBeInTheDocument();
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(save()).toBeDisabled();
    await act(async () => {
      load.resolve(cues);
      await settle();
    });
    expect(onLoad).toHaveBeenCalledTimes(1);
    expect(screen.getAllByTestId("cue-row").map((row) => row.firstChild?.textContent)).toEqual([
      "0:05",
      "62:05",
      "61:30",
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Remove line at 62:05" }));
    expect(screen.getAllByTestId("cue-row")).toHaveLength(2);
    fireEvent.click(save());
    expect(saves.map((s) => s.cues)).toEqual([[cues[0], cues[2]]]);
    expect(save()).toHaveTextContent("Saving…");
    expect(save()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();

    // A refused save keeps the list and lets the user try again.
    await act(async () => {
      saves[0]!.done.reject(new Error("could not write edited subtitle: No space left on device"));
      await settle();
    });
    expect(screen.getByRole("alert")).toHaveTextContent("could not write edited subtitle: No space left on device");
    expect(screen.getAllByTestId("cue-row")).toHaveLength(2);
    expect(save()).toHaveTextContent("Save");
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(save());
    await act(async () => {
      saves[1]!.done.resolve({ tracks: [] });
      await settle();
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers to save an empty list once every line is gone", async () => {
    const { load, saves } = mount();
    await act(async () => {
      load.resolve(cues.slice(0, 1));
      await settle();
    });
    fireEvent.click(screen.getByRole("button", { name: "Remove line at 0:05" }));
    expect(screen.getByText("No lines left — every cue has been removed.")).toBeInTheDocument();
    fireEvent.click(save());
    expect(saves.map((s) => s.cues)).toEqual([[]]);
  });

  it("offers no save for a track without lines when nothing was removed", async () => {
    const { load, saves } = mount();
    await act(async () => {
      load.resolve([]);
      await settle();
    });
    expect(screen.getByText("This track has no lines.")).toBeInTheDocument();
    expect(screen.queryByText("No lines left — every cue has been removed.")).toBeNull();
    expect(save()).toBeDisabled();
    fireEvent.click(save());
    expect(saves).toEqual([]);
  });

  it("shows a load failure and offers no save", async () => {
    const { load } = mount();
    await act(async () => {
      load.reject(new Error("image-based subtitle tracks can't be edited as text"));
      await settle();
    });
    expect(screen.getByRole("alert")).toHaveTextContent("image-based subtitle tracks can't be edited as text");
    expect(save()).toBeDisabled();
    expect(screen.queryByText("Loading…")).toBeNull();
  });
});

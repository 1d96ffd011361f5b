import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { bitrateOptions, channelOptions, encoderOptions, withChannels, withEncoder } from "./audioChoices";
import { AudioChoicesView } from "./AudioChoicesView";
import type { AudioChoice, AudioTrackList, AudioTrackRow } from "../bridge/records";

const choice = (encoder: string, channels: string, bitrate: string): AudioChoice => ({ encoder, channels, bitrate });
const labels = (options: { label: string }[]) => options.map((option) => option.label);
const enabled = (options: { value: string; disabled?: boolean }[]) =>
  options.filter((option) => !option.disabled).map((option) => option.value);

describe("audio choice rules", () => {
  it("offers a 7.1 source on AC3 its layouts up to 5.1, keeping 7.1 shown but not choosable", () => {
    const options = channelOptions(8, "ac3");
    expect(labels(options)).toEqual(["Keep 7.1 (AC3 stops at 5.1)", "5.1", "Stereo", "Mono"]);
    expect(options[0]!.disabled).toBe(true);
    expect(labels(channelOptions(0, "aac"))).toEqual(["Keep source layout", "7.1", "5.1", "Stereo", "Mono"]);
    expect(labels(channelOptions(2, "aac"))).toEqual(["Keep Stereo", "Mono"]);
  });

  it.each([
    ["7.1 Passthrough to AC3", choice("copy", "keep", "512"), "ac3", 8, choice("ac3", "5point1", "448")],
    ["5.1 Passthrough to AAC", choice("copy", "keep", "384"), "aac", 6, choice("aac", "keep", "384")],
    ["stereo AAC to FLAC keeps the bitrate", choice("aac", "keep", "160"), "flac", 2, choice("flac", "keep", "160")],
    ["mono to Opus", choice("copy", "keep", "96"), "opus", 1, choice("opus", "keep", "96")],
  ])("changes the encoder: %s", (_name, before, encoder, source, after) => {
    expect(withEncoder(before, encoder, source)).toEqual(after);
  });

  it.each([
    ["a default bitrate follows the new default", choice("aac", "keep", "384"), "stereo", 6, "160"],
    [
      "a bitrate above the new maximum comes down to the last step within it",
      choice("aac", "keep", "640"),
      "stereo",
      6,
      "576",
    ],
    ["a bitrate within the new range stays", choice("aac", "keep", "256"), "stereo", 6, "256"],
    ["a bitrate below AC3's 5.1 minimum comes up to it", choice("ac3", "stereo", "64"), "5point1", 6, "96"],
  ])("changes the channels: %s", (_name, before, channels, source, bitrate) => {
    expect(withChannels(before, channels, source)).toEqual({ ...before, channels, bitrate });
  });

  it("offers each encoder its own bitrate range", () => {
    const ac3Stereo = bitrateOptions("ac3", 2, "224").map((option) => Number(option.value));
    expect([ac3Stereo[0], ac3Stereo.at(-1)]).toEqual([32, 640]);
    const eac3 = bitrateOptions("eac3", 6, "448").map((option) => Number(option.value));
    expect([eac3[0], eac3.at(-1)]).toEqual([96, 3072]);
  });

  it("lists a stored bitrate the encoder can't write first, and not choosable", () => {
    const [first] = bitrateOptions("ac3", 6, "700");
    expect(first).toEqual({ value: "700", label: "700 kbps (AC3 stops at 640)", disabled: true });
    expect(bitrateOptions("aac", 2, "600")[0]!.label).toBe("600 kbps (AAC Stereo stops at 576)");
    expect(bitrateOptions("ac3", 6, "64")[0]!.label).toBe("64 kbps (AC3 5.1 starts at 96)");
    expect(bitrateOptions("aac", 2, "150")[0]).toEqual({ value: "150", label: "150 kbps" });
  });

  it("lets WebM carry only Passthrough and Opus", () => {
    expect(enabled(encoderOptions("webm"))).toEqual(["copy", "opus"]);
    expect(encoderOptions("webm").find((option) => option.value === "aac")?.label).toBe("AAC (not in WebM)");
    expect(enabled(encoderOptions("mkv"))).toHaveLength(6);
  });
});

const track = (extra: Partial<AudioTrackRow> = {}): AudioTrackRow => ({
  track_index: 1,
  number: 1,
  language: "eng",
  title: "",
  role: "main",
  codec: "AAC",
  codec_name: "AAC",
  channels: 6,
  bitrate_kbps: 384,
  status: "keep",
  preference: "5.1",
  choice: choice("aac", "keep", "384"),
  has_override: false,
  output: "AAC · 5.1 · 384 kbps",
  warnings: [],
  error: null,
  ...extra,
});

const batch = { container: "mkv", samplerate: "48000", gain: "0", drc: "0", audio_preferences: {} };

async function showTracks(list: AudioTrackList, onSetOverride = vi.fn(() => Promise.resolve())) {
  const props = {
    settings: batch,
    path: "/v/a.mkv",
    fileName: "a.mkv",
    refreshKey: "k",
    loadTracks: () => Promise.resolve(list),
    locked: false,
    onPreferencesChange: vi.fn(),
    onSharedFieldChange: vi.fn(),
    onSetOverride,
  };
  await act(async () => void render(<AudioChoicesView {...props} />));
  return { props, table: screen.queryByRole("table", { name: "Audio tracks" }) as HTMLElement };
}

describe("the Audio tab", () => {
  it("sends the whole preferences object when one layout changes", async () => {
    const { props } = await showTracks({ encode_enabled: true, queued: false, tracks: [] });
    fireEvent.change(screen.getByRole("combobox", { name: "7.1: encode as" }), { target: { value: "ac3" } });
    expect(props.onPreferencesChange).toHaveBeenCalledWith({
      surround_7_1: { encoder: "ac3", channels: "5point1", bitrate: "448" },
    });
    expect(screen.getByText("This file has no audio tracks.")).toBeInTheDocument();
  });

  it("makes an override from the track's choice with the batch's samplerate, gain and DRC, then reads the list again", async () => {
    const onSetOverride = vi.fn(() => Promise.resolve());
    const loads = vi.fn(() => Promise.resolve({ encode_enabled: true, queued: false, tracks: [track()] }));
    await act(
      async () =>
        void render(
          <AudioChoicesView
            settings={batch}
            path="/v/a.mkv"
            fileName="a.mkv"
            refreshKey="k"
            loadTracks={loads}
            locked={false}
            onPreferencesChange={vi.fn()}
            onSharedFieldChange={vi.fn()}
            onSetOverride={onSetOverride}
          />,
        ),
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Override for this file" })));
    expect(onSetOverride).toHaveBeenCalledWith(1, {
      encoder: "aac",
      channels: "keep",
      bitrate: "384",
      samplerate: "48000",
      gain: "0",
      drc: "0",
    });
    expect(loads).toHaveBeenCalledTimes(2);
  });

  it("sends an override's gain on leaving the box, only when it changed", async () => {
    const onSetOverride = vi.fn(() => Promise.resolve());
    const overridden = track({ has_override: true, choice: { ...choice("aac", "keep", "384"), gain: "0" } });
    const { table } = await showTracks({ encode_enabled: true, queued: false, tracks: [overridden] }, onSetOverride);
    expect(within(table).getByText("One-off override · this file only")).toBeInTheDocument();
    const gain = within(table).getByRole("textbox", { name: "Track 1: gain" });
    fireEvent.blur(gain);
    expect(onSetOverride).not.toHaveBeenCalled();
    fireEvent.change(gain, { target: { value: "-3" } });
    await act(async () => fireEvent.blur(gain));
    expect(onSetOverride).toHaveBeenCalledWith(1, { encoder: "aac", channels: "keep", bitrate: "384", gain: "-3" });
  });

  it("keeps a removed track's unused override removable but shows no editors for it", async () => {
    const { table } = await showTracks({
      encode_enabled: true,
      queued: false,
      tracks: [track({ status: "remove", has_override: true })],
    });
    expect(
      within(table).getByText("Your override is saved but not used — this track is set to remove in Organise."),
    ).toBeInTheDocument();
    expect(within(table).getByRole("button", { name: "Remove override" })).toBeInTheDocument();
    expect(within(table).queryByRole("combobox")).toBeNull();
    expect(within(table).getByText("Removed")).toBeInTheDocument();
  });

  it("copies every kept track of a file not set to compress and offers no override", async () => {
    const { table } = await showTracks({
      encode_enabled: false,
      queued: false,
      tracks: [track(), track({ track_index: 2, number: 2 })],
    });
    expect(
      screen.getByText("This file isn't set to compress — its audio tracks are copied as they are."),
    ).toBeInTheDocument();
    expect(within(table).getAllByText("Copied as it is")).toHaveLength(2);
    expect(within(table).queryByRole("button", { name: "Override for this file" })).toBeNull();
  });
});

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionFileRecord } from "../bridge/records";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { presetRow, stateView } from "../test/compressRecords";
import { ScriptedBridge } from "../test/scriptedBridge";
import { fieldUpdate, filesSignature, sourceFormatLabel } from "./compressModel";
import { useCompressStore } from "./compressStore";
import { CompressView, type QueueStatus } from "./CompressView";
import { selectedFileReadDelayMs, useDebouncedRead } from "./debouncedRead";

// A component whose read follows its `inputs` prop.
function Reader({
  inputs,
  read,
  answer,
}: {
  inputs: string | null;
  read: (inputs: string) => Promise<string>;
  answer: (value: string) => void;
}) {
  useDebouncedRead(inputs, { read: () => read(inputs!), answer, fail: () => undefined });
  return null;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

describe("reads for the selected file", () => {
  afterEach(() => vi.useRealTimers());

  it("wait until the inputs have been still for 150 ms, and read once for the last of them", async () => {
    vi.useFakeTimers();
    const read = vi.fn((inputs: string) => Promise.resolve(`answer for ${inputs}`));
    const answers: string[] = [];
    const view = render(<Reader inputs="a" read={read} answer={(value) => answers.push(value)} />);
    for (const inputs of ["b", "c", "d"]) {
      await act(() => vi.advanceTimersByTimeAsync(100));
      view.rerender(<Reader inputs={inputs} read={read} answer={(value) => answers.push(value)} />);
    }
    await act(() => vi.advanceTimersByTimeAsync(selectedFileReadDelayMs - 1));
    expect(read).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(read.mock.calls).toEqual([["d"]]);
    expect(answers).toEqual(["answer for d"]);
  });

  it("drop an answer that arrives after the inputs moved on, or after the view went away", async () => {
    vi.useFakeTimers();
    const pending = new Map<string, ReturnType<typeof deferred<string>>>();
    const read = (inputs: string) => {
      const wait = deferred<string>();
      pending.set(inputs, wait);
      return wait.promise;
    };
    const answers: string[] = [];
    const answer = (value: string) => answers.push(value);
    const view = render(<Reader inputs="a" read={read} answer={answer} />);
    await act(() => vi.advanceTimersByTimeAsync(selectedFileReadDelayMs));
    view.rerender(<Reader inputs="b" read={read} answer={answer} />);
    await act(() => vi.advanceTimersByTimeAsync(selectedFileReadDelayMs));
    await act(async () => pending.get("b")!.resolve("b"));
    await act(async () => pending.get("a")!.resolve("a"));
    expect(answers).toEqual(["b"]);

    view.rerender(<Reader inputs="c" read={read} answer={answer} />);
    await act(() => vi.advanceTimersByTimeAsync(selectedFileReadDelayMs));
    view.unmount();
    await act(async () => pending.get("c")!.resolve("c"));
    expect(answers).toEqual(["b"]);
  });

  it("read nothing while there is nothing to read", async () => {
    vi.useFakeTimers();
    const read = vi.fn(() => Promise.resolve("x"));
    render(<Reader inputs={null} read={read} answer={() => undefined} />);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(read).not.toHaveBeenCalled();
  });
});

const file = (path: string, extra: Partial<SessionFileRecord> = {}): SessionFileRecord => ({
  type: "file",
  path,
  duration_ms: 120_000,
  tracks: [{ track_index: 1, action: "keep", pending: false } as never],
  analyzing: false,
  ...extra,
});

const meta = (extra = {}) => ({
  video_codec: "h264",
  container: "matroska,webm",
  encode_enabled: true,
  has_override: false,
  audio_warning: false,
  ...extra,
});

function Stage({
  bridge,
  files,
  queueStatus = () => undefined,
}: {
  bridge: ScriptedBridge;
  files: SessionFileRecord[];
  queueStatus?: (path: string) => QueueStatus;
}) {
  const compress = useCompressStore(bridge);
  return (
    <CompressView
      files={files}
      compress={compress}
      onRemoveFile={() => undefined}
      queueStatus={queueStatus}
      onContinueToOrganise={() => undefined}
      onOpenPresets={() => undefined}
    />
  );
}

async function mountStage(
  files: SessionFileRecord[],
  queueStatus?: (path: string) => QueueStatus,
  state = stateView(),
) {
  const bridge = new ScriptedBridge();
  const view = render(
    <ConfirmProvider>
      <Stage bridge={bridge} files={files} queueStatus={queueStatus} />
    </ConfirmProvider>,
  );
  await act(async () => {
    await bridge.last("get_compress_state").answer(state);
    await bridge
      .last("list_encode_presets")
      .answer([
        presetRow("1080p-balanced", { name: "1080p Balanced" }),
        presetRow("custom-mine", { name: "Mine", is_custom: true, group: "Your presets" }),
      ]);
  });
  return { bridge, view };
}

// Answers every waiting call of a command for a path.
async function answerFor(bridge: ScriptedBridge, cmd: string, path: string, value: unknown) {
  for (const call of bridge.sent(cmd).filter((sent) => sent.args.path === path)) await call.answer(value);
}

describe("the Compress stage", () => {
  // The reads of the selected file wait until the selection has been still a
  // moment; the tests move the clock past that instead of waiting for it.
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());
  const readsDue = () => act(() => vi.advanceTimersByTimeAsync(selectedFileReadDelayMs));

  it("lists the files that scanned, selects the first and counts those set to compress", async () => {
    const { bridge } = await mountStage([
      file("/v/a.mkv"),
      file("/v/bad.mkv", { error: "unreadable" }),
      file("/v/b.mkv"),
    ]);
    const rows = screen.getAllByTestId("compress-file");
    expect(rows.map((row) => row.querySelector("span")?.textContent)).toEqual(["a.mkv", "b.mkv"]);
    expect(rows[0]).toHaveAttribute("aria-current", "true");
    expect(bridge.sent("get_compress_file_meta").map((call) => call.args.path)).toEqual(["/v/a.mkv", "/v/b.mkv"]);
    await act(async () => {
      await answerFor(bridge, "get_compress_file_meta", "/v/a.mkv", meta());
      await answerFor(
        bridge,
        "get_compress_file_meta",
        "/v/b.mkv",
        meta({ encode_enabled: false, has_override: true, audio_warning: true }),
      );
    });
    expect(screen.getByText("1 of 2 files set to compress.")).toBeInTheDocument();
    expect(within(rows[1]!).getByText("Override")).toBeInTheDocument();
    expect(within(rows[1]!).getByText("Check audio")).toHaveAttribute(
      "title",
      "An audio track needs a look — see the Audio tab",
    );
    expect(within(rows[1]!).getByRole("checkbox", { name: "Compress this file" })).not.toBeChecked();
  });

  it("shows only the summary that belongs to the file selected now", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv"), file("/v/b.mkv")]);
    await readsDue();
    expect(bridge.sent("get_compress_summary")).toHaveLength(1);
    fireEvent.click(screen.getByText("b.mkv"));
    await readsDue();
    expect(bridge.sent("get_compress_summary")).toHaveLength(2);
    expect(bridge.sent("get_compress_summary").map((call) => call.args.path)).toEqual(["/v/a.mkv", "/v/b.mkv"]);
    await act(() => answerFor(bridge, "get_compress_summary", "/v/b.mkv", [["Video", "for b"]]));
    await act(() =>
      answerFor(bridge, "get_compress_command", "/v/b.mkv", {
        command: "ffmpeg b",
        warnings: [],
        estimated_size: "0.10 GB",
        settings_key: "k",
      }),
    );
    // The first file's answers arrive last and are dropped.
    await act(() => answerFor(bridge, "get_compress_summary", "/v/a.mkv", [["Video", "for a"]]));
    await act(() =>
      answerFor(bridge, "get_compress_command", "/v/a.mkv", {
        command: "ffmpeg a",
        warnings: [],
        estimated_size: "",
        settings_key: "k",
      }),
    );
    expect(screen.getByText("for b")).toBeInTheDocument();
    expect(screen.queryByText("for a")).toBeNull();
    expect(screen.getByTestId("compress-command")).toHaveTextContent("ffmpeg b");
    expect(screen.getByText("Resulting command · est. 0.10 GB")).toBeInTheDocument();
  });

  it("reads the first file's summary and command again once the scan has read its tracks", async () => {
    const bridge = new ScriptedBridge();
    const reading = file("/v/a.mkv", { analyzing: true, tracks: [] });
    const view = render(
      <ConfirmProvider>
        <Stage bridge={bridge} files={[reading, file("/v/b.mkv", { analyzing: true, tracks: [] })]} />
      </ConfirmProvider>,
    );
    await act(() => bridge.last("get_compress_state").answer(stateView()));
    await readsDue();
    expect(bridge.sent("get_compress_summary")).toHaveLength(1);
    await act(() => bridge.last("get_compress_summary").answer([["Audio", "No audio"]]));
    await act(() =>
      bridge
        .last("get_compress_command")
        .answer({ command: "ffmpeg -an -sn", warnings: [], estimated_size: "2.0 GB", settings_key: "k" }),
    );
    expect(screen.getByText("No audio")).toBeInTheDocument();

    view.rerender(
      <ConfirmProvider>
        <Stage bridge={bridge} files={[file("/v/a.mkv"), file("/v/b.mkv", { analyzing: true, tracks: [] })]} />
      </ConfirmProvider>,
    );
    await readsDue();
    expect(bridge.sent("get_compress_summary")).toHaveLength(2);
    expect(bridge.last("get_compress_summary").args).toEqual({ path: "/v/a.mkv" });
    await act(() => bridge.last("get_compress_summary").answer([["Audio", "AAC stereo"]]));
    await act(() =>
      bridge
        .last("get_compress_command")
        .answer({ command: "ffmpeg -c:a aac", warnings: [], estimated_size: "0.4 GB", settings_key: "k" }),
    );
    expect(screen.getByText("AAC stereo")).toBeInTheDocument();
    expect(screen.getByTestId("compress-command")).toHaveTextContent("ffmpeg -c:a aac");
  });

  it("shows a failed command as the warning, with an empty command and no sample test", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv")]);
    await readsDue();
    expect(bridge.sent("get_compress_command")).toHaveLength(1);
    await act(() => bridge.last("get_compress_command").fail("ffmpeg not found — cannot compress."));
    expect(screen.getByText("ffmpeg not found — cannot compress.")).toBeInTheDocument();
    expect(screen.getByTestId("compress-command")).toHaveTextContent("");
    expect(screen.queryByTestId("sample-test")).toBeNull();
  });

  it("walks the preview round its ten frames", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv")]);
    await readsDue();
    expect(bridge.sent("get_compress_preview_frame")).toHaveLength(1);
    expect(bridge.last("get_compress_preview_frame").args).toEqual({ path: "/v/a.mkv", positionIndex: 1 });
    fireEvent.click(screen.getByRole("button", { name: "← Prev" }));
    fireEvent.click(screen.getByRole("button", { name: "← Prev" }));
    expect(screen.getByText("Frame 10 / 10")).toBeInTheDocument();
    await readsDue();
    expect(bridge.last("get_compress_preview_frame").args.positionIndex).toBe(9);
    fireEvent.click(screen.getByRole("button", { name: "Next →" }));
    expect(screen.getByText("Frame 1 / 10")).toBeInTheDocument();
  });

  it("sends tune and profile back to neutral with a new encoder, in either scope", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv")]);
    fireEvent.click(screen.getByRole("tab", { name: "Video" }));
    fireEvent.change(screen.getByRole("combobox", { name: /^Video encoder/ }), { target: { value: "x264" } });
    expect(bridge.last("update_compress_settings").args).toEqual({
      scope: "batch",
      path: null,
      updates: { encoder: "x264", tune: "none", profile: "auto" },
    });

    fireEvent.click(screen.getByRole("radio", { name: "This file" }));
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    await readsDue();
    expect(bridge.sent("get_compress_effective_settings")).toHaveLength(1);
    await act(() => bridge.last("get_compress_effective_settings").answer({ encoder: "x265", tune: "grain" }));
    fireEvent.change(screen.getByRole("combobox", { name: /^Video encoder/ }), { target: { value: "svtav1" } });
    expect(bridge.last("update_compress_settings").args).toEqual({
      scope: "file",
      path: "/v/a.mkv",
      updates: { encoder: "svtav1", tune: "none", profile: "auto" },
    });
  });

  it("shows a batch change at once, and the stored value again when the change is refused", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv")]);
    fireEvent.click(screen.getByRole("tab", { name: "Filters" }));
    const grey = screen.getByRole("checkbox", { name: /Greyscale/ });
    fireEvent.click(grey);
    expect(grey).toBeChecked();
    await act(() => bridge.last("update_compress_settings").fail("could not read the settings"));
    expect(grey).not.toBeChecked();

    fireEvent.click(grey);
    await act(() => bridge.last("update_compress_settings").answer({ batch_settings: {}, preset_dirty: true }));
    await act(() =>
      bridge
        .last("get_compress_state")
        .answer(stateView({ batch_settings: { encoder: "x265", grayscale: true }, preset_dirty: true })),
    );
    expect(grey).toBeChecked();
    expect(screen.getByRole("button", { name: "Modified · revert" })).toHaveAttribute(
      "title",
      "Discard changes and reload the preset",
    );
  });

  it("locks a queued file's own settings and offers no fallback or reset for it", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv")], () => "queued");
    await act(() => answerFor(bridge, "get_compress_file_meta", "/v/a.mkv", meta({ has_override: true })));
    expect(
      screen.getByText(
        /^In the queue, with the settings this file had when it was added\. .* Changes to “All files” only reach files not already in the queue\.$/,
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Compress this file" })).toBeDisabled();
    fireEvent.click(screen.getByRole("radio", { name: "This file" }));
    expect(screen.queryByRole("button", { name: "Reset this file to batch settings" })).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "Video" }));
    await readsDue();
    expect(bridge.sent("get_compress_effective_settings")).toHaveLength(1);
    await act(() => bridge.last("get_compress_effective_settings").answer({ encoder: "nvenc" }));
    expect(screen.getByRole("combobox", { name: /^Video encoder/ }).closest("[inert]")).not.toBeNull();
    expect(
      screen.getByText(/H\.265 \(NVENC\) needs an NVIDIA graphics card.* Files can't be compressed with it here\./),
    ).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Use H.265 (x265)" })).toBeNull();
  });

  it("offers Save changes only for a changed saved preset, and the Default chip for the default", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv")], undefined, stateView({ preset_dirty: true }));
    expect(screen.getByRole("button", { name: "Save new preset" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Save changes" })).toBeNull();
    expect(screen.getByText("Default")).toBeInTheDocument();
    fireEvent.change(screen.getByRole("combobox", { name: "Encode preset" }), { target: { value: "custom-mine" } });
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() =>
      bridge.last("get_compress_state").answer(stateView({ active_preset_id: "custom-mine", preset_dirty: true })),
    );
    expect(screen.getByRole("button", { name: "Save changes" })).toHaveAttribute(
      "title",
      'Overwrite "Mine" with these changes',
    );
    expect(screen.getByRole("button", { name: "Set as default" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Save new preset" }));
    const name = screen.getByRole("textbox", { name: "Preset name" });
    expect(name).toHaveValue("Mine");
    fireEvent.change(name, { target: { value: "  Night  " } });
    fireEvent.keyDown(name, { key: "Enter" });
    expect(bridge.last("save_encode_preset").args).toEqual({ name: "Night" });
    expect(screen.queryByRole("textbox", { name: "Preset name" })).toBeNull();
  });

  it("asks, from the preset bar, before it swaps a chosen preset's encoder that can't run here", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv")]);
    fireEvent.change(screen.getByRole("combobox", { name: "Encode preset" }), { target: { value: "custom-mine" } });
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() =>
      bridge
        .last("get_compress_state")
        .answer(stateView({ active_preset_id: "custom-mine", batch_settings: { encoder: "nvenc" } })),
    );
    const dialog = screen.getByRole("alertdialog", { name: "This preset can't run here" });
    expect(dialog.textContent).toContain("Use H.265 (x265) instead?");
    expect(bridge.sent("update_compress_settings")).toHaveLength(0);
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Use H.265 (x265)" })));
    expect(bridge.last("update_compress_settings").args).toEqual({
      scope: "batch",
      path: null,
      updates: { encoder: "x265", tune: "none" },
    });
  });

  it("reads the selected file again after its own compress flag changed, and not after another file's", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv"), file("/v/b.mkv")]);
    await act(async () => {
      await answerFor(bridge, "get_compress_file_meta", "/v/a.mkv", meta());
      await answerFor(bridge, "get_compress_file_meta", "/v/b.mkv", meta());
    });
    await readsDue();
    expect(bridge.sent("get_compress_summary")).toHaveLength(1);
    const [first, second] = screen.getAllByRole("checkbox", { name: "Compress this file" });

    fireEvent.click(second!);
    await act(() => bridge.last("toggle_compress_encode").answer(null));
    await act(() => answerFor(bridge, "get_compress_file_meta", "/v/b.mkv", meta({ encode_enabled: false })));
    await readsDue();
    expect(bridge.sent("get_compress_summary")).toHaveLength(1);

    fireEvent.click(first!);
    await act(() => bridge.last("toggle_compress_encode").answer(null));
    await act(() => answerFor(bridge, "get_compress_file_meta", "/v/a.mkv", meta({ encode_enabled: false })));
    await readsDue();
    expect(bridge.sent("get_compress_summary").map((call) => call.args.path)).toEqual(["/v/a.mkv", "/v/a.mkv"]);
  });

  it("skips compression only for files the queue doesn't hold", async () => {
    const { bridge } = await mountStage([file("/v/a.mkv"), file("/v/q.mkv")], (path) =>
      path === "/v/q.mkv" ? "encoding" : undefined,
    );
    fireEvent.click(screen.getByRole("button", { name: "Skip compression" }));
    expect(bridge.sent("toggle_compress_encode").map((call) => call.args)).toEqual([
      { path: "/v/a.mkv", encodeEnabled: false },
    ]);
  });
});

describe("Compress stage helpers", () => {
  it.each([
    [null, "—"],
    ["matroska,webm", "MKV"],
    ["WebM", "WebM"],
    ["mov,mp4,m4a,3gp,3g2,mj2", "MP4"],
    ["QuickTime / MOV", "MP4"],
    ["avi", "AVI"],
    ["MPEG-TS (MPEG transport stream)", "TS"],
    ["mpegts", "TS"],
    ["flv", "flv"],
  ])("labels the container %j as %j", (container, label) => {
    expect(sourceFormatLabel(container)).toBe(label);
  });

  it("sees a track decision and a scan's end in the files signature", () => {
    const base = [file("/v/a.mkv")];
    const removed = [file("/v/a.mkv", { tracks: [{ track_index: 1, action: "remove", pending: false } as never] })];
    const scanning = [file("/v/a.mkv", { analyzing: true })];
    expect(new Set([filesSignature(base), filesSignature(removed), filesSignature(scanning)]).size).toBe(3);
  });

  it("resets tune and profile only with the encoder", () => {
    expect(fieldUpdate("encoder", "x264")).toEqual({ encoder: "x264", tune: "none", profile: "auto" });
    expect(fieldUpdate("quality", 20)).toEqual({ quality: 20 });
  });
});

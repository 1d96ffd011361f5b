import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { compressState, compressStore, mountCompressStore } from "../test/mountCompressStore";
import { BeforeAfterViewer, dividerAt } from "./BeforeAfterViewer";
import { clockText } from "../format/text";
import { comparedWithSource, durationText, sizeText } from "./sampleFormat";
import { SampleTestBox } from "./SampleTestBox";
import type { SampleTestResult } from "../bridge/records";

const result = (extra: Partial<SampleTestResult> = {}): SampleTestResult => ({
  path: "/v/a.mkv",
  start_ms: 3_570_000,
  len_ms: 60_000,
  duration_ms: 7_200_000,
  sample_bytes: 20_000_000,
  encode_ms: 30_000,
  whole_file_bytes: 2_400_000_000,
  whole_file_encode_ms: 3_630_000,
  source_bytes: 8_000_000_000,
  frame_offsets_ms: [15_000, 30_000, 45_000],
  width: 1920,
  height: 800,
  settings_key: "k1",
  notes: [],
  ...extra,
});

describe("the sample test's figures", () => {
  it.each([
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1.0 GB"],
    [200_000, "1 MB"],
  ])("writes %i bytes as %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [59_400, "59 s"],
    [59_600, "1 min"],
    [90_000, "2 min"],
    [3_630_000, "1 h 1 min"],
  ])("writes %i ms as %s", (ms, text) => expect(durationText(ms)).toBe(text));

  it("writes clock times with hours only when there are some", () => {
    expect(clockText(3_570_000)).toBe("59:30");
    expect(clockText(3_661_900)).toBe("1:01:01");
  });

  it("compares with the source, calling half a percent the same", () => {
    expect(comparedWithSource(996_000_000, 1_000_000_000)).toBe("about the same as the source (1.0 GB)");
    expect(comparedWithSource(700_000_000, 1_000_000_000)).toBe("30% smaller than the source (1.0 GB)");
    expect(comparedWithSource(1_200_000_000, 1_000_000_000)).toBe("20% bigger than the source (1.0 GB)");
    expect(comparedWithSource(1, 0)).toBeNull();
  });
});

const box = (props: Partial<Parameters<typeof SampleTestBox>[0]>) =>
  render(
    <SampleTestBox
      entry={undefined}
      settingsKey="k1"
      otherRunning={false}
      durationMs={7_200_000}
      onTest={() => undefined}
      onCancel={() => undefined}
      onCompare={() => undefined}
      {...props}
    />,
  );

describe("the sample test box", () => {
  it("shows a scaled result with its prefix, and fades it once the settings change", () => {
    const view = box({ entry: { status: "done", result: result() } });
    expect(screen.getByText("Tested sample")).toBeInTheDocument();
    expect(screen.getByText("About 2.4 GB").parentElement).toHaveTextContent(
      "About 2.4 GB for the whole file, 70% smaller than the source (8.0 GB)",
    );
    expect(screen.getByText("About 1 h 1 min")).toBeInTheDocument();
    expect(screen.getByText(/^Measured on 1 min from 59:30, which took 30 s to encode\./)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Compare before and after" })).toBeEnabled();
    view.rerender(
      <SampleTestBox
        entry={{ status: "done", result: result() }}
        settingsKey="k2"
        otherRunning
        durationMs={7_200_000}
        onTest={() => undefined}
        onCancel={() => undefined}
        onCompare={() => undefined}
      />,
    );
    expect(screen.getByText("The settings have changed since. Test again to measure them.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Compare before and after" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Test again" })).toBeDisabled();
  });

  it("calls a 45-second file's result the whole file, without About", () => {
    box({ durationMs: 45_000, entry: { status: "running", percent: null } });
    expect(screen.getByText("Encoding the whole file")).toBeInTheDocument();
    document.body.innerHTML = "";
    box({
      durationMs: 45_000,
      entry: {
        status: "done",
        result: result({ len_ms: 45_000, duration_ms: 45_000, notes: ["Burnt-in subtitles aren't in the sample."] }),
      },
    });
    expect(screen.getByText("Test encode")).toBeInTheDocument();
    expect(screen.queryByText(/^About /)).toBeNull();
    expect(screen.getByText(/not scaled up\. Burnt-in subtitles aren't in the sample\.$/)).toBeInTheDocument();
  });

  it("shows progress as a clamped, rounded-down percentage, or a sliding bar before the first", () => {
    const view = box({ durationMs: 0, entry: { status: "running", percent: null } });
    expect(screen.getByText("Encoding a minute from the middle")).toBeInTheDocument();
    expect(view.container.querySelector("[style]")).toBeNull();
    view.rerender(
      <SampleTestBox
        entry={{ status: "running", percent: 100.4 }}
        settingsKey="k1"
        otherRunning={false}
        durationMs={0}
        onTest={() => undefined}
        onCancel={() => undefined}
        onCompare={() => undefined}
      />,
    );
    expect(screen.getByText("Encoding a minute from the middle · 100%")).toBeInTheDocument();
    expect(view.container.querySelector("[style]")).toHaveStyle({ width: "100%" });
  });

  it("offers another try after a failure, and waits while another file's sample runs", () => {
    const onTest = vi.fn();
    box({ onTest, entry: { status: "error", message: "A sample is already being encoded." } });
    expect(screen.getByText("Couldn't test a sample: A sample is already being encoded.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Test a sample" }));
    expect(onTest).toHaveBeenCalledOnce();
    document.body.innerHTML = "";
    box({ otherRunning: true });
    expect(screen.getByRole("button", { name: "Test a sample" })).toHaveAttribute(
      "title",
      "Another file's sample is encoding",
    );
    expect(screen.getByRole("button", { name: "Test a sample" })).toBeDisabled();
  });
});

describe("the compress store's sample entries", () => {
  it("follows progress only for a running entry", async () => {
    const bridge = await mountCompressStore();
    act(() => void compressStore().testSample("/v/a.mkv"));
    expect(compressState().samples["/v/a.mkv"]).toEqual({ status: "running", percent: null });
    act(() => bridge.emit("compress:sample-progress", { path: "/v/a.mkv", percent: 40 }));
    act(() => bridge.emit("compress:sample-progress", { path: "/v/other.mkv", percent: 40 }));
    expect(compressState().samples).toEqual({ "/v/a.mkv": { status: "running", percent: 40 } });
    await act(() =>
      bridge
        .last("test_encode_sample")
        .fail("This file's length isn't known yet. Try again once it has finished scanning."),
    );
    act(() => bridge.emit("compress:sample-progress", { path: "/v/a.mkv", percent: 60 }));
    expect(compressState().samples["/v/a.mkv"]).toEqual({
      status: "error",
      message: "This file's length isn't known yet. Try again once it has finished scanning.",
    });
  });

  it("brings the earlier result back when a re-test is cancelled, and no entry for a cancelled first test", async () => {
    const bridge = await mountCompressStore();
    act(() => void compressStore().testSample("/v/a.mkv"));
    await act(() => bridge.last("test_encode_sample").answer(result()));
    act(() => void compressStore().testSample("/v/a.mkv"));
    expect(compressState().samples["/v/a.mkv"]?.status).toBe("running");
    act(() => void compressStore().cancelSample());
    expect(bridge.last("cancel_sample_test").args).toEqual({});
    await act(() => bridge.last("test_encode_sample").answer(null));
    expect(compressState().samples["/v/a.mkv"]).toEqual({ status: "done", result: result() });

    act(() => void compressStore().testSample("/v/b.mkv"));
    await act(() => bridge.last("test_encode_sample").answer(null));
    expect("/v/b.mkv" in compressState().samples).toBe(false);
  });

  it("forgets a running test's entry; its late answer makes a new one", async () => {
    const bridge = await mountCompressStore();
    act(() => void compressStore().testSample("/v/a.mkv"));
    act(() => compressStore().forgetFiles(["/v/a.mkv"]));
    expect(compressState().samples).toEqual({});
    await act(() => bridge.last("test_encode_sample").answer(result()));
    expect(compressState().samples["/v/a.mkv"]?.status).toBe("done");
  });

  it("hands the comparison frame over as a PNG object URL", async () => {
    const bridge = await mountCompressStore();
    const made = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:frame");
    let url = "";
    act(
      () =>
        void compressStore()
          .getSampleFrame("/v/a.mkv", 2, "after")
          .then((value) => (url = value)),
    );
    expect(bridge.last("get_sample_frame").args).toEqual({ path: "/v/a.mkv", frame: 2, side: "after" });
    await act(() => bridge.last("get_sample_frame").answer(new Uint8Array([137, 80, 78, 71])));
    expect(url).toBe("blob:frame");
    expect((made.mock.calls[0]![0] as Blob).type).toBe("image/png");
    made.mockRestore();
  });
});

describe("the before and after viewer", () => {
  it("loads the middle frame's pair, moves the divider with the arrows within the edges, and closes on Escape", async () => {
    const loadFrame = vi.fn((_path: string, frame: number, side: string) => Promise.resolve(`blob:${frame}-${side}`));
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const onClose = vi.fn();
    await act(
      async () =>
        void render(<BeforeAfterViewer path="/v/a.mkv" result={result()} loadFrame={loadFrame} onClose={onClose} />),
    );
    expect(loadFrame.mock.calls.map((call) => call.slice(1))).toEqual([
      [1, "before"],
      [1, "after"],
    ]);
    expect(screen.getByRole("button", { name: "59:45" })).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByRole("button", { name: "1:00:00" })).toHaveAttribute("aria-pressed", "true");
    const encoded = screen.getByAltText("Encoded");
    for (let i = 0; i < 12; i += 1) fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(encoded.style.clipPath).toBe("inset(0 0 0 100%)");
    for (let i = 0; i < 25; i += 1) fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(encoded.style.clipPath).toBe("inset(0 0 0 0%)");
    expect(screen.getByText(/sized like the encode \(1920×800\), and not encoded/)).toBeInTheDocument();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "1:00:15" })));
    expect(revoke).toHaveBeenCalledWith("blob:1-before");
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
    revoke.mockRestore();
  });

  it("shows a frame's failure in its body", async () => {
    const loadFrame = () => Promise.reject(new Error("This file has no sample. Test one first."));
    await act(
      async () =>
        void render(
          <BeforeAfterViewer
            path="/v/a.mkv"
            result={result({ width: undefined })}
            loadFrame={loadFrame}
            onClose={() => undefined}
          />,
        ),
    );
    expect(screen.getByText("This file has no sample. Test one first.")).toBeInTheDocument();
    expect(screen.getByText(/sized like the encode, and not encoded/)).toBeInTheDocument();
  });

  it("puts the divider under the pointer, within the stage", () => {
    expect(dividerAt(150, 100, 200)).toBe(25);
    expect(dividerAt(50, 100, 200)).toBe(0);
    expect(dividerAt(400, 100, 200)).toBe(100);
    expect(dividerAt(150, 100, 0)).toBeNull();
  });
});

import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { stateView } from "../test/compressRecords";
import { compressState, mountCompressStore, switchPreset } from "../test/mountCompressStore";

describe("choosing an encode preset from a view", () => {
  it("switches a preset without a question when its encoder runs here", async () => {
    const bridge = await mountCompressStore();
    let done = false;
    act(() => void switchPreset("4k-quality").then(() => (done = true)));
    expect(bridge.last("apply_compress_preset").args).toEqual({ presetId: "4k-quality" });
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() => bridge.last("get_compress_state").answer(stateView({ active_preset_id: "4k-quality" })));
    expect(done).toBe(true);
    expect(compressState().state?.active_preset_id).toBe("4k-quality");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it.each([
    ["nvenc", "H.265 (NVENC) needs an NVIDIA graphics card"],
    ["qsv", "H.265 (Quick Sync) needs Intel graphics with Quick Sync"],
    ["amf", "H.265 (AMD AMF) needs an AMD graphics card"],
  ])("offers H.265 (x265) for a preset set to %s that can't run here", async (encoder, start) => {
    const bridge = await mountCompressStore();
    act(() => void switchPreset("hw"));
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() => bridge.last("get_compress_state").answer(stateView({ batch_settings: { encoder } })));
    const dialog = screen.getByRole("alertdialog", { name: "This preset can't run here" });
    expect(dialog.textContent).toContain(
      `${start}, and QuillBarrow couldn't find one on this computer (or its driver is out of date). Use H.265 (x265) instead?`,
    );
    expect(screen.getByRole("button", { name: /^Keep H\.265/ })).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Use H.265 (x265)" })));
    expect(bridge.last("update_compress_settings").args).toEqual({
      scope: "batch",
      path: null,
      updates: { encoder: "x265", tune: "none" },
    });
  });

  it("keeps the encoder when the user keeps it", async () => {
    const bridge = await mountCompressStore();
    act(() => void switchPreset("hw"));
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() => bridge.last("get_compress_state").answer(stateView({ batch_settings: { encoder: "nvenc" } })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Keep H.265 (NVENC)" })));
    expect(bridge.sent("update_compress_settings")).toHaveLength(0);
  });

  it("only tells when a software encoder can't run here", async () => {
    const bridge = await mountCompressStore();
    act(() => void switchPreset("av1"));
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() =>
      bridge
        .last("get_compress_state")
        .answer(stateView({ batch_settings: { encoder: "svtav1" }, encoder_capabilities: { svtav1: false } })),
    );
    const dialog = screen.getByRole("alertdialog", { name: "This preset can't run here" });
    expect(dialog.textContent).toContain(
      "AV1 (SVT-AV1) didn't work on this computer. Choose a different encoder on the Video tab before compressing.",
    );
    expect(screen.queryByRole("button", { name: /^Use / })).toBeNull();
  });

  it("passes a refused switch on unchanged and reads no state after it", async () => {
    const bridge = await mountCompressStore();
    let failure: unknown = null;
    act(() => void switchPreset("gone").catch((error: unknown) => (failure = error)));
    await act(() => bridge.last("apply_compress_preset").fail("unknown preset"));
    expect(String(failure)).toContain("unknown preset");
    expect(bridge.sent("get_compress_state")).toHaveLength(1);
  });
});

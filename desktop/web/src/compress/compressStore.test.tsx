import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { stateView } from "../test/compressRecords";
import { compressStore, mountCompressStore } from "../test/mountCompressStore";

describe("the compress store's encode presets", () => {
  it("reads the state and the list when it is created", async () => {
    await mountCompressStore();
    expect(compressStore().state?.default_preset_id).toBe("1080p-balanced");
    expect(compressStore().presets.map((row) => row.id)).toEqual(["1080p-balanced"]);
  });

  it("switches a preset without a question when its encoder runs here", async () => {
    const bridge = await mountCompressStore();
    let done = false;
    act(
      () =>
        void compressStore()
          .selectPreset("4k-quality")
          .then(() => (done = true)),
    );
    expect(bridge.last("apply_compress_preset").args).toEqual({ presetId: "4k-quality" });
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() => bridge.last("get_compress_state").answer(stateView({ active_preset_id: "4k-quality" })));
    expect(done).toBe(true);
    expect(compressStore().state?.active_preset_id).toBe("4k-quality");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it.each([
    ["nvenc", "H.265 (NVENC) needs an NVIDIA graphics card"],
    ["qsv", "H.265 (Quick Sync) needs Intel graphics with Quick Sync"],
    ["amf", "H.265 (AMD AMF) needs an AMD graphics card"],
  ])("offers H.265 (x265) for a preset set to %s that can't run here", async (encoder, start) => {
    const bridge = await mountCompressStore();
    act(() => void compressStore().selectPreset("hw"));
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
    act(() => void compressStore().selectPreset("hw"));
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() => bridge.last("get_compress_state").answer(stateView({ batch_settings: { encoder: "nvenc" } })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Keep H.265 (NVENC)" })));
    expect(bridge.sent("update_compress_settings")).toHaveLength(0);
  });

  it("only tells when a software encoder can't run here", async () => {
    const bridge = await mountCompressStore();
    act(() => void compressStore().selectPreset("av1"));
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
    act(
      () =>
        void compressStore()
          .selectPreset("gone")
          .catch((error: unknown) => (failure = error)),
    );
    await act(() => bridge.last("apply_compress_preset").fail("unknown preset"));
    expect(String(failure)).toContain("unknown preset");
    expect(bridge.sent("get_compress_state")).toHaveLength(1);
  });

  it("reads again what each action changes", async () => {
    const bridge = await mountCompressStore();
    const cases: [() => Promise<unknown>, string, unknown, string[]][] = [
      [
        () => compressStore().savePreset("Mine"),
        "save_encode_preset",
        { id: "custom-mine", name: "Mine", is_custom: true },
        ["list_encode_presets", "get_compress_state"],
      ],
      [() => compressStore().deletePreset("custom-mine"), "delete_encode_preset", true, ["list_encode_presets"]],
      [() => compressStore().setDefaultPreset("4k"), "set_default_encode_preset", null, ["get_compress_state"]],
      [() => compressStore().setPresetHidden("4k", true), "set_encode_preset_hidden", null, ["list_encode_presets"]],
      [() => compressStore().importPresets("/p.json"), "import_encode_presets", [], ["list_encode_presets"]],
      [() => compressStore().exportPreset("4k", "/p.json"), "export_encode_preset", null, []],
      [() => compressStore().exportAllPresets("/all.json"), "export_all_encode_presets", 2, []],
    ];
    for (const [action, cmd, answer, reads] of cases) {
      const before = {
        list: bridge.sent("list_encode_presets").length,
        state: bridge.sent("get_compress_state").length,
      };
      let result: unknown;
      act(() => void action().then((value) => (result = value)));
      await act(() => bridge.last(cmd).answer(answer));
      const readList = bridge.sent("list_encode_presets").length - before.list;
      const readState = bridge.sent("get_compress_state").length - before.state;
      expect([readList, readState], cmd).toEqual([
        reads.includes("list_encode_presets") ? 1 : 0,
        reads.includes("get_compress_state") ? 1 : 0,
      ]);
      await act(async () => {
        if (readList) await bridge.last("list_encode_presets").answer([]);
        if (readState) await bridge.last("get_compress_state").answer(stateView());
      });
      if (cmd === "export_all_encode_presets") expect(result).toBe(2);
    }
  });

  it("keeps an action's success when the read after it fails", async () => {
    const bridge = await mountCompressStore();
    let outcome = "pending";
    act(
      () =>
        void compressStore()
          .setDefaultPreset("4k")
          .then(
            () => (outcome = "ok"),
            () => (outcome = "failed"),
          ),
    );
    await act(() => bridge.last("set_default_encode_preset").answer(null));
    await act(() => bridge.last("get_compress_state").fail("get_compress_state is not available yet"));
    expect(outcome).toBe("ok");
  });
});

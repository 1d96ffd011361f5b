import { act, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { stateView } from "../test/compressRecords";
import { compressState, compressStore, mountCompressStore } from "../test/mountCompressStore";

describe("the compress store's encode presets", () => {
  it("reads the state and the list when it is created", async () => {
    await mountCompressStore();
    expect(compressState().state?.default_preset_id).toBe("1080p-balanced");
    expect(compressState().presets.map((row) => row.id)).toEqual(["1080p-balanced"]);
  });

  it("answers a preset whose encoder can't run here with the stand-in, and asks nothing itself", async () => {
    const bridge = await mountCompressStore();
    let answer: unknown = "pending";
    act(
      () =>
        void compressStore()
          .selectPreset("hw")
          .then((value) => (answer = value)),
    );
    await act(() => bridge.last("apply_compress_preset").answer({}));
    await act(() => bridge.last("get_compress_state").answer(stateView({ batch_settings: { encoder: "nvenc" } })));
    expect(answer).toEqual({
      encoder: "nvenc",
      message: expect.stringMatching(/^H\.265 \(NVENC\) needs an NVIDIA graphics card/),
      fallback: "x265",
    });
    expect(compressState().state?.batch_settings.encoder).toBe("nvenc");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.sent("update_compress_settings")).toHaveLength(0);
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

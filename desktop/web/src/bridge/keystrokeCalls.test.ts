import { describe, expect, it } from "vitest";
import { ScriptedBridge } from "../test/scriptedBridge";
import { KeystrokeCalls } from "./keystrokeCalls";
import { LatestCallGate } from "./latestCall";

describe("keystroke calls", () => {
  it("a preset template typed quickly reaches the native side as its first and last value", async () => {
    const bridge = new ScriptedBridge();
    const calls = new KeystrokeCalls(bridge);
    const typed = ["{t", "{ti", "{tit", "{title}"].map((movie_template) =>
      calls.updateActivePreset({ movie_template }),
    );
    const other = calls.updateActivePreset({ remove_commentary: true });
    expect(bridge.sent("update_active_preset").map((call) => call.args)).toEqual([
      { updates: { movie_template: "{t" } },
      { updates: { remove_commentary: true } },
    ]);
    await bridge.sent("update_active_preset")[0]!.answer({ movie_template: "{t" });
    expect(bridge.last("update_active_preset").args).toEqual({ updates: { movie_template: "{title}" } });
    await bridge.last("update_active_preset").answer({ movie_template: "{title}" });
    await bridge.sent("update_active_preset")[1]!.answer({ remove_commentary: true });
    expect(await Promise.all(typed)).toEqual([
      { movie_template: "{t" },
      ...Array(3).fill({ movie_template: "{title}" }),
    ]);
    await expect(other).resolves.toEqual({ remove_commentary: true });
    expect(bridge.sent("update_active_preset")).toHaveLength(3);
  });

  it("compress settings are kept apart by scope and file", async () => {
    const bridge = new ScriptedBridge();
    const calls = new KeystrokeCalls(bridge);
    void calls.updateCompressSettings("batch", null, { crf: 20 });
    const locked = expect(calls.updateCompressSettings("file", "/v/a.mkv", { crf: 21 })).rejects.toThrow(
      "This file is in the queue",
    );
    void calls.updateCompressSettings("file", "/v/b.mkv", { crf: 22 });
    void calls.updateCompressSettings("file", "/v/a.mkv", { crf: 23 });
    expect(bridge.sent("update_compress_settings").map((call) => call.args)).toEqual([
      { scope: "batch", path: null, updates: { crf: 20 } },
      { scope: "file", path: "/v/a.mkv", updates: { crf: 21 } },
      { scope: "file", path: "/v/b.mkv", updates: { crf: 22 } },
    ]);
    await bridge
      .sent("update_compress_settings")[1]!
      .fail("This file is in the queue, so its settings are locked. Remove it from the Queue to change them.");
    await locked;
    expect(bridge.last("update_compress_settings").args).toEqual({
      scope: "file",
      path: "/v/a.mkv",
      updates: { crf: 23 },
    });
  });

  it("a send that throws at once fails its callers and frees the key", async () => {
    const gate = new LatestCallGate();
    await expect(
      gate.run("k", () => {
        throw new Error("not serialisable");
      }),
    ).rejects.toThrow("not serialisable");
    expect(gate.inFlight("k")).toBe(false);
    await expect(gate.run("k", () => Promise.resolve(1))).resolves.toBe(1);
  });
});

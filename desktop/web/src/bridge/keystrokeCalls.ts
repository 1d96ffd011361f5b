// The calls a view sends on every keystroke, through one gate per bridge
// so that the last value typed is the one the native side keeps.

import { call, type BridgeLike, type CommandResult } from "./commands";
import { keystrokeKey, LatestCallGate } from "./latestCall";
import type { AppPreset, EncodeSettings } from "./records";

export class KeystrokeCalls {
  private readonly gate = new LatestCallGate();

  constructor(private readonly bridge: BridgeLike) {}

  updateActivePreset(updates: Partial<AppPreset>): Promise<AppPreset> {
    return this.gate.run(keystrokeKey("update_active_preset", "", Object.keys(updates)), () =>
      call(this.bridge, "update_active_preset", { updates }),
    );
  }

  updateCompressSettings(
    scope: "batch" | "file",
    path: string | null,
    updates: EncodeSettings,
  ): Promise<CommandResult<"update_compress_settings">> {
    return this.gate.run(keystrokeKey("update_compress_settings", `${scope}:${path ?? ""}`, Object.keys(updates)), () =>
      call(this.bridge, "update_compress_settings", { scope, path, updates }),
    );
  }
}

// Choosing an encode preset from a view: the store switches, and the view
// asks what to do when the preset's encoder can't run on this computer.

import { useCallback } from "react";
import { useAlert, useConfirm } from "../controls/ConfirmDialog";
import type { CompressStore } from "./compressStore";
import { encoderLabel } from "./encoders";

export const presetSwitchTitle = "This preset can't run here";

// Switches to the preset; an encoder that can't run here is told, and
// its stand-in, where there is one, is offered. A refused switch rejects
// with the native text, and nothing is asked.
export function usePresetSwitch(store: CompressStore): (presetId: string) => Promise<void> {
  const alert = useAlert();
  const confirm = useConfirm();
  return useCallback(
    async (presetId: string) => {
      const problem = await store.selectPreset(presetId);
      if (!problem) return;
      const { fallback } = problem;
      if (fallback === null) {
        await alert(`${problem.message} Choose a different encoder on the Video tab before compressing.`, {
          title: presetSwitchTitle,
        });
        return;
      }
      const fallbackLabel = encoderLabel(fallback);
      const label = encoderLabel(problem.encoder);
      const switchIt = await confirm(
        `${problem.message} Use ${fallbackLabel} instead? It makes the same kind of file but runs on the processor, so it's slower. If you keep ${label}, files can't be compressed with it on this computer.`,
        { title: presetSwitchTitle, okLabel: `Use ${fallbackLabel}`, cancelLabel: `Keep ${label}` },
      );
      if (switchIt) await store.switchEncoder(fallback);
    },
    [store, alert, confirm],
  );
}

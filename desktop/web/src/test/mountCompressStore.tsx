// The compress store mounted on a scripted bridge, past its first reads of
// the state and the preset list, with a view's way of choosing a preset
// (which asks its questions in the page's dialogs); the tests read the
// store as it is now.
import { act, render } from "@testing-library/react";
import { useCompressStore, type CompressState, type CompressStore } from "../compress/compressStore";
import { usePresetSwitch } from "../compress/presetSwitch";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { presetRow, stateView } from "./compressRecords";
import { ScriptedBridge } from "./scriptedBridge";

let current: CompressStore | null = null;
let currentSwitch: ((presetId: string) => Promise<void>) | null = null;

function Holder({ bridge }: { bridge: ScriptedBridge }) {
  current = useCompressStore(bridge);
  currentSwitch = usePresetSwitch(current);
  return null;
}

export async function mountCompressStore(): Promise<ScriptedBridge> {
  const bridge = new ScriptedBridge();
  render(
    <ConfirmProvider>
      <Holder bridge={bridge} />
    </ConfirmProvider>,
  );
  await act(async () => {
    await bridge.last("get_compress_state").answer(stateView());
    await bridge.last("list_encode_presets").answer([presetRow("1080p-balanced")]);
  });
  return bridge;
}

// The store of the last mount.
export function compressStore(): CompressStore {
  if (!current) throw new Error("mountCompressStore() first");
  return current;
}

// The last mounted store's state as it is now.
export function compressState(): CompressState {
  return compressStore().getState();
}

// Chooses a preset as a view does, asking what the view asks.
export function switchPreset(presetId: string): Promise<void> {
  if (!currentSwitch) throw new Error("mountCompressStore() first");
  return currentSwitch(presetId);
}
